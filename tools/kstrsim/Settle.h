// Waiting until the world is quiet, without sleeping for a guessed time: every
// thread of the layer sleeps in a wait without a limit that nothing has signalled,
// the world's timer has no driver completion waiting or running, and the host's
// work-item list is empty.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// true once quiet; false after `limitMs` (real milliseconds) with *busy saying
// what was still going on. With `timedWaitsSettle`, threads asleep in timed waits
// count as quiet: the world has gone as far as it can before a clock runs out.
bool SettleWorld(ScenarioRun& run, unsigned limitMs, std::string* busy, bool timedWaitsSettle = false);

// What is still going on although the world settled (threads in timed waits,
// requests a driver holds, queued work items), one item a line; "" when nothing.
std::string StillGoing(ScenarioRun& run);

}  // namespace kstrsim
