// The reference for the people who write hosts and clients (docs/): the exports,
// the control codes, the device-control functions with their request and answer
// layouts, the event kinds with their data, the status codes, the models and the
// host interface's slots, generated from the name tables and the checked layouts
// of include/. `kstrsim --reference DIR` writes them; `kstrsim --list` prints the
// same names for a scenario writer.
#pragma once
#include <string>
#include <vector>

namespace kstrsim {

struct ReferencePage {
  std::string file;  // "exports.md"
  std::string text;
};

// Every page, the index (README.md) first.
std::vector<ReferencePage> ReferencePages();
// Writes every page into the folder (which must exist); false with *what when one
// cannot be written.
bool WriteReference(const std::string& folder, std::string* what);
// The exports the pages describe, in their order.
std::vector<std::string> ExportNames();
// Every name table, as a scenario writes its names.
std::string NameListing();

}  // namespace kstrsim
