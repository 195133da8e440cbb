// What the module costs while nobody types: 64 receivers with their paired
// keyboards (128 devices), a client on each, every notification thread waiting for
// a report, beside the same simulated world without the module. Each iteration is
// a fixed stretch of wall time in which this thread sleeps; the counters are the
// CPU time the whole process used in it, the times any other thread woke, and the
// threads of the layer that were there to wake.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "ModuleWorld.h"
#include "ProcessUsage.h"
#include "kwin32/testing.h"

namespace {

constexpr int kReceivers = 64;
constexpr auto kStretch = std::chrono::seconds(1);

double g_referenceCpu = -1;

// The stretches, once the world has come to rest.
void Measure(benchmark::State& state, bool withModule) {
  if (!benchworld::ModuleWorld::Settle()) {
    state.SkipWithError("the world did not settle");
    return;
  }
  double cpu = 0;
  long wakeups = 0;
  for (auto _ : state) {
    benchworld::Stretch one = benchworld::MeasureStretch([] { std::this_thread::sleep_for(kStretch); });
    state.SetIterationTime(one.wallSeconds);
    cpu += one.used.cpuSeconds;
    wakeups += one.used.otherSwitches;
  }
  double iterations = (double)state.iterations();
  state.counters["threads"] = (double)kwin32::LiveThreadCount();
  state.counters["cpu_ms"] = cpu / iterations * 1e3;
  state.counters["wakeups"] = (double)wakeups / iterations;
  if (!withModule) g_referenceCpu = cpu / iterations;
  if (withModule && g_referenceCpu >= 0) state.counters["extra_cpu_ms"] = (cpu / iterations - g_referenceCpu) * 1e3;
}

void BM_IdleCpu128NoModule(benchmark::State& state) {
  benchworld::ModuleWorld world;
  if (!world.Start(false)) {
    state.SkipWithError("no host");
    return;
  }
  world.AddPairedReceivers(kReceivers);
  Measure(state, false);
}
BENCHMARK(BM_IdleCpu128NoModule)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_IdleCpu128(benchmark::State& state) {
  benchworld::ModuleWorld world;
  if (!world.Start()) {
    state.SkipWithError("no module in the host");
    return;
  }
  world.AddPairedReceivers(kReceivers);
  bool ready =
      world.Refresh() && world.Devices(QD_DEVICETYPE_KEYBOARD).size() == kReceivers && world.AddClientsEverywhere();
  for (const simpnp::UsbReceiver& receiver : world.receivers) ready = ready && benchworld::WaitKeyRead(receiver.filter);
  if (!ready) {
    state.SkipWithError("not every device has its client and its thread");
    return;
  }
  state.counters["devices"] =
      (double)(world.Devices(QD_DEVICETYPE_KEYBOARD).size() + world.Devices(QD_DEVICETYPE_RECEIVER).size());
  Measure(state, true);
}
BENCHMARK(BM_IdleCpu128)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
