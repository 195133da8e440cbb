// Readable names for the values of the host interface, both ways: a scenario may
// write a value by name or in hex, and the timeline shows the name next to the hex.
#pragma once
#include <cstdint>
#include <string>

namespace kstrsim {

struct NamedValue {
  const char* name;
  int64_t value;
};

struct NameTable {
  const char* kind;  // "event", "status", ... as the argument lists name it
  const NamedValue* rows;
  size_t count;
};

// Every table, in the order `kstrsim --list` shows them.
const NameTable* NameTables(size_t* count);
// The table of this kind; nullptr for an unknown kind.
const NameTable* FindNameTable(const std::string& kind);
// Looks a written name up, ignoring case and treating '_' like '-' (a "QD_" or
// "QD-" prefix is optional); false when the table has no such name.
bool LookUpName(const NameTable& table, const std::string& written, int64_t* value);
// The first name of a value, or nullptr.
const char* NameOf(const NameTable& table, int64_t value);
// "0x..." of the value's 64 bits.
std::string Hex(int64_t value);
// "NAME (0x...)" or "0x..." when the value has no name.
std::string Decoded(const char* kind, int64_t value);
// The names of a table, comma separated (for error messages).
std::string NameList(const NameTable& table);

}  // namespace kstrsim
