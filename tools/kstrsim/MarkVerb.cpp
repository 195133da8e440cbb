// `mark NAME`: a named point of the run. An expectation with since=NAME looks at
// what came after it rather than after the last action, so the effects of several
// actions can be checked together; marking the name again moves it.
#include <cctype>

#include "DriverRequests.h"
#include "VerbFunctions.h"

namespace kstrsim {

std::string CheckMark(ParseState& state, const Step& step, int* column) {
  const Arg* name = step.Positional(0);
  bool shaped = !name->text.empty() && std::isalpha((unsigned char)name->text[0]) && name->text.size() <= 32;
  for (char c : name->text) shaped = shaped && (std::isalnum((unsigned char)c) || c == '_' || c == '-');
  if (!shaped) {
    *column = name->column;
    return "\"" + name->text + "\" is not a mark name (a letter, then letters, digits, - or _)";
  }
  state.marks.insert(name->text);
  return "";
}

bool RunMark(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  run.marks[name] = run.NextSequence();
  run.requestsAtMark[name] = CountRequests(run);
  return true;
}

}  // namespace kstrsim
