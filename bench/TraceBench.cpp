// What a trace line costs: one filtered out by the level mask, the bare inline
// mask test it comes down to, one processed with no destination, and one that goes
// to the log file.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "DebugInternal.h"

namespace {

void BM_FilteredLine(benchmark::State& state) {
  DebugResetForTest();
  int value = 0;
  for (auto _ : state) {
    DebugTrace(DEBUG_FLAG_LIST, "ListGetNext - POS %08X -> @ %08X.\n", (unsigned)value, (unsigned)(value + 1));
    benchmark::ClobberMemory();
    ++value;
  }
}
BENCHMARK(BM_FilteredLine);

void BM_InlineMaskTest(benchmark::State& state) {
  DebugResetForTest();
  for (auto _ : state) {
    bool traced = DebugIsTraced(DEBUG_FLAG_LIST);
    benchmark::DoNotOptimize(traced);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InlineMaskTest);

void BM_ProcessedLine(benchmark::State& state) {
  DebugResetForTest();
  int value = 0;
  for (auto _ : state) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceControl - Exit %08X (%d).\n", (unsigned)value, value);
    ++value;
  }
}
BENCHMARK(BM_ProcessedLine);

void BM_ProcessedLineToLogFile(benchmark::State& state) {
  DebugResetForTest();
  char folder[] = "/tmp/kbench.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string file = std::string(folder) + "/trace.txt";
  snprintf(g_sDebugLogFile, sizeof(g_sDebugLogFile), "%s", file.c_str());
  AtomicStore(g_dwDebugFlags, DEBUG_LOG_TO_FILE);
  int value = 0;
  for (auto _ : state) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceControl - Exit %08X (%d).\n", (unsigned)value, value);
    ++value;
  }
  DebugResetForTest();
  unlink(file.c_str());
  rmdir(folder);
}
BENCHMARK(BM_ProcessedLineToLogFile);

}  // namespace

BENCHMARK_MAIN();
