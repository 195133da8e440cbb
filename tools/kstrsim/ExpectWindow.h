// What an expectation looks at: the entries since the last action, or since the
// mark it names (`since=`), that have ended and that no expectation has matched.
#pragma once
#include <string>
#include <vector>

#include "ScenarioRun.h"

namespace kstrsim {

unsigned WindowStart(const ScenarioRun& run, const Step& step);
// With `withMatched`, the entries that expectations matched stay in (for absences).
std::vector<SimCall> Window(ScenarioRun& run, const Step& step, bool withMatched = false);
// The calls as a failure lists them, one a line; `none` when there are none.
std::string Listed(ScenarioRun& run, const std::vector<SimCall>& calls, const char* none);

}  // namespace kstrsim
