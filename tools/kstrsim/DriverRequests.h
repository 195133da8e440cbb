// What the simulated drivers received, as the expectations see it: the requests of
// a device's driver since the last action (or a mark), matched in order and once;
// and the requests they hold. The simulated bench has them (SimDriverRequests.cpp);
// the Wine bench's test drivers keep no history a scenario could read.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// How many requests every device's driver has received so far.
ScenarioRun::RequestCounts CountRequests(ScenarioRun& run);

// Held requests, for a failure's account of what is still going on.
std::string HeldRequests(ScenarioRun& run);

// At the end: every request still held goes on, so that the module's threads can end.
void LetGoAll(ScenarioRun& run);

// Runs one step; a step that is still running once `limitMs` have passed while
// drivers hold requests (its own call into the module may be what waits for one)
// gets them let go, and a note in the timeline says so, rather than waiting forever.
bool RunStepLettingGoLate(ScenarioRun& run, const Step& step, unsigned limitMs);

}  // namespace kstrsim
