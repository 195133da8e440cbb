// Cost of one key translation in each direction: a code found in the first table,
// and one that no selected table has (every table searched), with and without the
// platform trace lines.
#include <benchmark/benchmark.h>

#include "Debug.h"
#include "WndKeys.h"

namespace {

void SetPlatformTrace(bool on) {
  AtomicStore(g_dwDebugLevel, on ? DEBUG_DEFAULT_LEVEL : (DEBUG_DEFAULT_LEVEL & ~DEBUG_FLAG_PLATFORM));
}

void BM_ScanToKey(benchmark::State& state) {
  SetPlatformTrace(state.range(1) != 0);
  tDevice device{};
  ULONG code = state.range(0) != 0 ? 0xC0000019u : 0x8000001Du;
  for (auto _ : state) benchmark::DoNotOptimize(WndScanCodeToKeyCode(&device, code, 0x3F));
}

void BM_KeyToForward(benchmark::State& state) {
  SetPlatformTrace(state.range(1) != 0);
  ULONG code = state.range(0) != 0 ? 0x010C00B5u : 0x01090040u;
  for (auto _ : state) benchmark::DoNotOptimize(WndKeyCodeToScanCode(nullptr, code, 0x3F));
}

}  // namespace

// Arguments: {found in the first table, trace lines on}.
BENCHMARK(BM_ScanToKey)->ArgsProduct({{1, 0}, {0, 1}});
BENCHMARK(BM_KeyToForward)->ArgsProduct({{1, 0}, {0, 1}});
BENCHMARK_MAIN();
