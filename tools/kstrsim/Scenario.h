// A scenario as the parser hands it to the runner: steps with their arguments
// already checked against the verb's argument list, every name resolved.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kstrsim {

// What a scenario name stands for.
enum class NameKind {
  Receiver,        // USB cordless receiver
  PairedKeyboard,  // the keyboard paired with a USB receiver
  UsbKeyboard,     // corded USB keyboard
  Ps2Keyboard,     // corded PS/2 keyboard
  Ps2Receiver,     // PS/2 cordless receiver
  Ps2PairedKeyboard,
  HostDevice,  // a record the scenario enters in the host's list itself
  Client,
};
const char* NameKindText(NameKind kind);
bool IsDevice(NameKind kind);

// One argument as written and as understood.
struct Arg {
  std::string key;     // "" for a positional argument
  std::string text;    // as written
  int column = 0;      // 1-based column of the argument's first character
  int64_t number = 0;  // numbers, codes and choices by value
  std::vector<uint8_t> bytes;
  std::vector<std::string> words;  // lists (a,b,c) as written
  std::vector<int64_t> numbers;    // and by value
};

struct VerbSpec;

struct Step {
  const VerbSpec* verb = nullptr;
  int line = 0;
  std::string source;  // the line as written, for the timeline
  std::vector<Arg> args;
  // The title of the chapter this step opens: a heading line ("## ...") above it.
  std::string chapter;
  // `nowait`: the action starts at once, while the world may still be moving.
  bool noWait = false;

  // The argument at this position or with this key; nullptr when absent.
  const Arg* Positional(size_t index) const;
  const Arg* Keyword(const char* key) const;
  bool Has(const char* key) const { return Keyword(key) != nullptr; }
  int64_t Number(const char* key, int64_t otherwise) const;
};

struct Scenario {
  std::string file;
  std::vector<Step> steps;
  std::map<std::string, NameKind> names;
  // Declared companions: a receiver's paired keyboard (receiver name -> keyboard name).
  std::map<std::string, std::string> paired;
};

struct ParseError {
  int line = 0;
  int column = 0;
  std::string what;
};

}  // namespace kstrsim
