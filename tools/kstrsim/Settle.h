// Waiting until the world is quiet, without sleeping for a guessed time. Each bench
// says what quiet is: on the simulated one (SimSettle.cpp) every thread of the
// layer sleeps in a wait without a limit that nothing has signalled, the world's
// timer has no driver completion waiting or running, and the host's work-item list
// is empty; on the Wine one (WineSettle.cpp) it is read from the host's entries.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// true once quiet; false after `limitMs` (real milliseconds) with *busy saying
// what was still going on. With `timedWaitsSettle`, threads asleep in timed waits
// count as quiet: the world has gone as far as it can before a clock runs out.
bool SettleWorld(ScenarioRun& run, unsigned limitMs, std::string* busy, bool timedWaitsSettle = false);

// Runs an expectation in a settled world: once where quiet is exact, again as new
// entries arrive (within the settle limit) where quiet is only inferred.
bool CheckExpectation(ScenarioRun& run, const Step& step);

// What is still going on although the world settled (threads in timed waits,
// requests a driver holds, queued work items), one item a line; "" when nothing.
std::string StillGoing(ScenarioRun& run);

}  // namespace kstrsim
