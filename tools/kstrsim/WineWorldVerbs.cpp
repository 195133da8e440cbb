// The verbs that reach into the simulated world (raw broadcasts, the drivers' and
// the layer's switches, held requests, the drivers' request histories) on the Wine
// bench, where the platform and its test drivers stand instead: each one fails
// with the reason, and nothing is held or counted.
#include "Bench.h"
#include "DriverRequests.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

bool NotHere(ScenarioRun& run, const Step& step) {
  return run.Fail(step, step.source, std::string("not available on the ") + BenchName() +
                                         " bench: only the simulated world has this switch");
}

}  // namespace

ScenarioRun::RequestCounts CountRequests(ScenarioRun& run) {
  (void)run;
  return {};
}

std::string HeldRequests(ScenarioRun& run) {
  (void)run;
  return "";
}

void LetGoAll(ScenarioRun& run) { run.holds.clear(); }

bool RunStepLettingGoLate(ScenarioRun& run, const Step& step, unsigned limitMs) {
  (void)limitMs;
  return step.verb->run(run, step);
}

bool RunDeviceChange(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunDeviceChangeName(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunArrive(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunVanish(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunOpensFail(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunRequestTimesOut(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunRequestFails(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunRequestIgnoresCancel(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunPs2RefusesByte(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunPs2RefusesRegistration(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunPs2ReadsFail(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunPs2TimeStampFails(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunInterfaceDetailFails(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunHold(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunLetGo(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunExpectRequest(ScenarioRun& run, const Step& step) { return NotHere(run, step); }
bool RunExpectNoRequest(ScenarioRun& run, const Step& step) { return NotHere(run, step); }

}  // namespace kstrsim
