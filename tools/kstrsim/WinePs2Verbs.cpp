// The PS/2 verbs on the Wine bench, which has no PS/2 port of its own.
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

bool NoPort(ScenarioRun& run, const Step& step) {
  return run.Fail(step, step.verb->name, "not available on the Wine bench: it has no PS/2 port");
}

}  // namespace

bool RunPs2State(ScenarioRun& run, const Step& step) { return NoPort(run, step); }
bool RunPs2Answers(ScenarioRun& run, const Step& step) { return NoPort(run, step); }
bool RunPs2Pair(ScenarioRun& run, const Step& step) { return NoPort(run, step); }
bool RunPs2Secure(ScenarioRun& run, const Step& step) { return NoPort(run, step); }

}  // namespace kstrsim
