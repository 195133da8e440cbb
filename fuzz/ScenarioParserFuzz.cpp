// Scenario files for the runner's parser: whatever the text, a clean parse or one
// error that points into the text.
#include <sstream>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "ScenarioParser.h"

namespace {

// getline drops the line feed and yields no extra line after a final one: "a\n" gives one line,
// empty text none. A carriage return stays and counts in the line's length.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = Lines(text);
  kstrsim::Scenario scenario;
  kstrsim::ParseError error;
  if (!kstrsim::ParseScenario(kstrsim::Verbs(), "fuzz.kss", text, &scenario, &error)) {
    // This bound must hold before the next check uses error.line - 1 as an index. The column may
    // be 0 or one past the last character, so an error can point at a line's end.
    KESTREL_FUZZ_CHECK(error.line >= 1 && (size_t)error.line <= lines.size());
    KESTREL_FUZZ_CHECK(error.column >= 0 && (size_t)error.column <= lines[error.line - 1].size() + 1);
    KESTREL_FUZZ_CHECK(!error.what.empty());
    return 0;
  }
  int previous = 0;
  for (const kstrsim::Step& step : scenario.steps) {
    KESTREL_FUZZ_CHECK(step.verb != nullptr);
    // Strictly rising numbers mean at most one step per line, in text order; gaps are allowed. The
    // check also guards the index taken from step.line below.
    KESTREL_FUZZ_CHECK(step.line > previous && (size_t)step.line <= lines.size());
    previous = step.line;
    const std::string& line = lines[step.line - 1];
    // An argument must start on a real character, so column 0 and the position past the end, both
    // accepted for an error, fail here.
    for (const kstrsim::Arg& arg : step.args) KESTREL_FUZZ_CHECK(arg.column >= 1 && (size_t)arg.column <= line.size());
  }
  for (const auto& [name, kind] : scenario.names) KESTREL_FUZZ_CHECK(!name.empty());
  for (const auto& [receiver, keyboard] : scenario.paired) {
    KESTREL_FUZZ_CHECK(scenario.names.count(receiver) == 1);
    KESTREL_FUZZ_CHECK(scenario.names.count(keyboard) == 1);
  }
  return 0;
}
