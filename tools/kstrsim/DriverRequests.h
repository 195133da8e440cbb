// What the simulated drivers received, as the expectations see it: the requests of
// a device's driver since the last action (or a mark), matched in order and once.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// How many requests every device's driver has received so far.
ScenarioRun::RequestCounts CountRequests(ScenarioRun& run);

// Held requests, for a failure's account of what is still going on.
std::string HeldRequests(ScenarioRun& run);

// Runs one step; a step that is still running once `limitMs` have passed while
// drivers hold requests (its own call into the module may be what waits for one)
// gets them let go, and a note in the timeline says so, rather than waiting forever.
bool RunStepLettingGoLate(ScenarioRun& run, const Step& step, unsigned limitMs);

}  // namespace kstrsim
