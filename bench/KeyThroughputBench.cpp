// How fast one USB keyboard's notification thread takes key reports, beside the
// rate at which a full-speed keyboard can send them (one report per 1 ms poll). The
// filter queues what the thread has not read yet, so each batch measures the thread
// alone: Volume Up pressed and released in turn, each report a key event to a
// client that does not consume it and then system input, at the module's default
// trace settings (a process attach without registry values). `allocs_per_report`
// counts every heap allocation of the process (module, layer, simulator) per report
// after the first batch, which warms the world up.
#include <benchmark/benchmark.h>

#include <chrono>

#include "AllocationCount.h"
#include "ModuleWorld.h"
#include "SimKeyboardFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 1000;
constexpr double kUsbPollRate = 1000.0;
constexpr BYTE kIdConsumer = 3;
constexpr BYTE kVolumeUp = 0xE9;

void BM_UsbPollRate(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(1.0 / kUsbPollRate);
  state.counters["reports_per_second"] = kUsbPollRate;
}
BENCHMARK(BM_UsbPollRate)->UseManualTime()->Iterations(1000);

void BM_KeyReportThroughput(benchmark::State& state) {
  benchworld::ModuleWorld world;
  if (const char* missing = world.StartKeyboardWithKeyClient()) {
    state.SkipWithError(missing);
    return;
  }
  const simpnp::KeyReport press = simpnp::MakeKeyReport(kIdConsumer, kVolumeUp);
  const simpnp::KeyReport release = simpnp::MakeKeyReport(kIdConsumer, 0);
  bool pressed = false;
  double seconds = 0;
  uint64_t allocations = 0;
  int64_t counted = 0;
  for (auto _ : state) {
    const uint64_t allocationsBefore = benchworld::AllocationCount();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      pressed = !pressed;
      simpnp::PushKeyReport(world.keyboards[0].filter, pressed ? press : release);
    }
    // Each report, press or release, ends as one input to the system.
    if (!SimHostWaitSystemInputs(world.host, kBatch, benchworld::kLimitMs)) {
      state.SkipWithError("the inputs did not all come");
      return;
    }
    double batch = std::chrono::duration<double>(Clock::now() - start).count();
    if (counted++ > 0) allocations += benchworld::AllocationCount() - allocationsBefore;
    state.SetIterationTime(batch);
    seconds += batch;
    SimHostClearSystemInputs(world.host);
    world.ForgetCalls();
  }
  double rate = (double)state.iterations() * kBatch / seconds;
  state.counters["reports_per_second"] = rate;
  state.counters["vs_usb_poll"] = rate / kUsbPollRate;
  if (counted > 1) state.counters["allocs_per_report"] = (double)allocations / (double)((counted - 1) * kBatch);
}
BENCHMARK(BM_KeyReportThroughput)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
