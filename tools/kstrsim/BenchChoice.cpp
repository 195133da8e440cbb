// Which benches a scenario runs on. A scenario without a `benches` line is written
// for the simulated bench alone; a portable one names both and must pass on both
// with the same expectations.
#include <algorithm>

#include "Bench.h"
#include "ScenarioNames.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

constexpr char kDefaultBench[] = "simulated";

}  // namespace

std::string CheckBenches(ParseState& state, const Step& step, int* column) {
  (void)step;
  // Before anything that acts, so that a reader sees it at the top.
  if (!state.names.empty() || state.moduleLoaded) {
    *column = 1;
    return "benches comes before every declaration and load";
  }
  return "";
}

// Nothing to do while it runs: the runner has chosen the scenario already.
bool RunBenches(ScenarioRun& run, const Step& step) {
  (void)run, (void)step;
  return true;
}

bool RunsOnThisBench(const Scenario& scenario, std::string* why) {
  std::vector<std::string> benches;
  for (const Step& step : scenario.steps)
    if (std::string(step.verb->name) == "benches")
      for (const std::string& word : step.Positional(0)->words) benches.push_back(word);
  if (benches.empty()) benches.push_back(kDefaultBench);
  for (const std::string& bench : benches) {
    int64_t value = 0, here = 0;
    const NameTable& table = *FindNameTable("bench");
    if (LookUpName(table, bench, &value) && LookUpName(table, BenchName(), &here) && value == here) return true;
  }
  std::string list;
  for (const std::string& bench : benches) list += (list.empty() ? "" : ", ") + bench;
  *why = "runs on the " + list + " bench(es), not on the " + std::string(BenchName()) + " one";
  return false;
}

}  // namespace kstrsim
