// The `settle` verb, the same on every bench; what quiet is, each bench says.
#include "Settle.h"

#include "VerbFunctions.h"

namespace kstrsim {

bool RunSettle(ScenarioRun& run, const Step& step) {
  std::string busy;
  unsigned limit = (unsigned)step.Number("limit", run.options.settleLimitMs);
  if (SettleWorld(run, limit, &busy, step.Has("asleep"))) return true;
  return run.Fail(step, "a quiet world within " + std::to_string(limit) + " ms", "still busy:" + busy);
}

}  // namespace kstrsim
