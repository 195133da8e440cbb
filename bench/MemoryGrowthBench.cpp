// What a long run leaves behind: the heap in use and the resident size after a
// million key reports of one corded USB keyboard (a client on its key events), and
// after 100 000 refreshes of 8 receivers with their keyboards, each set against its
// value after a warm-up of the same work. The host's call record is emptied after
// every batch, as a long run of the scenario runner drops what it has read; what
// stays is what the module, the layer and the simulated world keep.
#include <benchmark/benchmark.h>

#include "AllocationCount.h"
#include "ModuleWorld.h"
#include "SimKeyboardFilter.h"

namespace {

constexpr int kBatch = 1000;
constexpr int kKeyReports = 1000000;
constexpr int kKeyWarmUp = 20000;
constexpr int kRefreshes = 100000;
constexpr int kRefreshWarmUp = 2000;
constexpr int kReceivers = 8;
constexpr BYTE kIdConsumer = 3;
constexpr BYTE kVolumeUp = 0xE9;

struct Footprint {
  uint64_t heap;
  uint64_t resident;
};

Footprint Sample() { return {benchworld::HeapInUse(), benchworld::ResidentBytes()}; }

void Report(benchmark::State& state, const Footprint& warm, const Footprint& after) {
  state.counters["heap_warm_kb"] = (double)warm.heap / 1024.0;
  state.counters["heap_growth_kb"] = ((double)after.heap - (double)warm.heap) / 1024.0;
  state.counters["rss_warm_kb"] = (double)warm.resident / 1024.0;
  state.counters["rss_growth_kb"] = ((double)after.resident - (double)warm.resident) / 1024.0;
}

// Reports in batches, each batch waited for and its records dropped.
bool SendKeyReports(benchworld::ModuleWorld& world, int count) {
  const simpnp::KeyReport press = simpnp::MakeKeyReport(kIdConsumer, kVolumeUp);
  const simpnp::KeyReport release = simpnp::MakeKeyReport(kIdConsumer, 0);
  for (int sent = 0; sent < count; sent += kBatch) {
    for (int i = 0; i < kBatch; ++i) simpnp::PushKeyReport(world.keyboards[0].filter, i % 2 == 0 ? press : release);
    if (!SimHostWaitSystemInputs(world.host, kBatch, benchworld::kLimitMs)) return false;
    SimHostClearSystemInputs(world.host);
    world.ForgetCalls();
  }
  return true;
}

void BM_MemoryAfterKeyReports(benchmark::State& state) {
  benchworld::ModuleWorld world;
  if (const char* missing = world.StartKeyboardWithKeyClient()) {
    state.SkipWithError(missing);
    return;
  }
  for (auto _ : state) {
    if (!SendKeyReports(world, kKeyWarmUp)) {
      state.SkipWithError("the warm-up inputs did not all come");
      return;
    }
    const Footprint warm = Sample();
    if (!SendKeyReports(world, kKeyReports)) {
      state.SkipWithError("the inputs did not all come");
      return;
    }
    Report(state, warm, Sample());
  }
}
BENCHMARK(BM_MemoryAfterKeyReports)->Iterations(1)->Unit(benchmark::kSecond);

bool Refresh(benchworld::ModuleWorld& world, int count) {
  for (int i = 0; i < count; ++i) {
    if (!world.Refresh()) return false;
    if (i % kBatch == kBatch - 1) world.ForgetCalls();
  }
  world.ForgetCalls();
  return true;
}

void BM_MemoryAfterRefreshes(benchmark::State& state) {
  benchworld::ModuleWorld world;
  if (!world.Start()) {
    state.SkipWithError("no module in the host");
    return;
  }
  world.AddPairedReceivers(kReceivers);
  if (!world.Refresh() || !benchworld::ModuleWorld::Settle()) {
    state.SkipWithError("the first refresh did not settle");
    return;
  }
  for (auto _ : state) {
    if (!Refresh(world, kRefreshWarmUp)) {
      state.SkipWithError("a warm-up refresh failed");
      return;
    }
    const Footprint warm = Sample();
    if (!Refresh(world, kRefreshes)) {
      state.SkipWithError("a refresh failed");
      return;
    }
    Report(state, warm, Sample());
  }
}
BENCHMARK(BM_MemoryAfterRefreshes)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
