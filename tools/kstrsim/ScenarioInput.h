// Scenario text from outside. Input is read up to its limit and no further, so a
// file that never ends (a pipe fed forever) or a huge one stops with a clear
// message instead of exhausting memory; only a regular file or a pipe is read.
#pragma once
#include <cstdio>
#include <string>

namespace kstrsim {

constexpr size_t kLargestScenarioFile = 1u << 20;

// The text of a scenario file; false with *what ("is a folder, not a scenario file",
// "is larger than a scenario can be (1 MiB)", ...).
bool ReadScenarioFile(const std::string& path, std::string* text, std::string* what);

enum class LineRead { Line, End, Endless };
// One line from `in` without its newline. A line longer than `kept` bytes keeps its
// first kept + 1 bytes, so that the parser reports it as too long, and the rest is
// skipped; a line that goes on past kLargestScenarioFile gives Endless.
LineRead ReadBoundedLine(FILE* in, size_t kept, std::string* line);

}  // namespace kstrsim
