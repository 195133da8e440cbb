// What one step of a long scenario costs: a corded USB keyboard plugged and
// unplugged 250, 500 and 1000 times in one run of the scenario runner, each action
// waiting for a quiet world as kstrsim's do. `us_per_step` should stay the same as
// the run grows (the module's work per step is constant, and the runner reads only
// what each step added) and `rss_growth_mb`, the resident memory the run added,
// should stay near flat; `per_step_vs_250` sets the time per step against the
// shortest run's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>

#include "ScenarioParser.h"
#include "ScenarioRun.h"

namespace {

std::map<int64_t, double> g_perStep;

double ResidentMegabytes() {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(statm);
  return (double)resident * (double)sysconf(_SC_PAGESIZE) / (1024.0 * 1024.0);
}

bool RunLine(kstrsim::ScenarioRun& run, kstrsim::ParseState& state, const std::string& line, int number) {
  kstrsim::Step step;
  kstrsim::ParseError error;
  if (!kstrsim::ParseLine(kstrsim::Verbs(), state, line, number, &step, &error)) return false;
  return step.verb == nullptr || kstrsim::RunStep(run, step);
}

void BM_PlugUnplugSteps(benchmark::State& state) {
  const int cycles = (int)state.range(0);
  for (auto _ : state) {
    kstrsim::ScenarioRun run;
    run.file = "steps.kss";
    run.options.quiet = true;
    run.options.actionsInOrder = true;
    kstrsim::ParseState parse;
    int line = 0;
    bool ok = kstrsim::BeginRun(run);
    for (const char* text : {"keyboard U1", "load", "init"}) ok = ok && RunLine(run, parse, text, ++line);
    double before = ResidentMegabytes();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles && ok; ++i)
      ok = RunLine(run, parse, "plug U1", ++line) && RunLine(run, parse, "unplug U1", ++line);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double growth = ResidentMegabytes() - before;
    ok = kstrsim::EndRun(run) && ok;
    if (!ok) {
      state.SkipWithError(("the scenario failed: " + run.failure.expected + " / " + run.failure.instead).c_str());
      return;
    }
    double perStep = seconds * 1e6 / (2.0 * cycles);
    g_perStep[cycles] = perStep;
    state.counters["us_per_step"] = perStep;
    state.counters["rss_growth_mb"] = growth;
    if (g_perStep.count(250)) state.counters["per_step_vs_250"] = perStep / g_perStep[250];
  }
}
BENCHMARK(BM_PlugUnplugSteps)->Arg(250)->Arg(500)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
