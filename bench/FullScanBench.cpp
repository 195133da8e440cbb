// What one QD_CONTROL_REFRESH costs as receivers pile up: 1, 8, 64 and 128 receivers,
// each with its paired keyboard, all present and already known (an earlier refresh
// found them and their status threads wait for records). The counter is the time
// per device of the module's (a receiver and its keyboard are two); the runs above 8
// set the cost per device against the cost at 8, which stays near 1 while the scan
// grows with the number of devices and nears N/8 where it grows with its square.
#include <benchmark/benchmark.h>

#include <map>

#include "ModuleWorld.h"
#include "ProcessUsage.h"

namespace {

// Seconds per device of each run, by receivers.
std::map<int64_t, double> g_perDevice;

void BM_FullScan(benchmark::State& state) {
  const int receivers = (int)state.range(0);
  benchworld::ModuleWorld world;
  if (!world.Start()) {
    state.SkipWithError("no module in the host");
    return;
  }
  world.AddPairedReceivers(receivers);
  // The discovery: every receiver, its keyboard and the keyboard's HID data.
  if (!world.Refresh() || !benchworld::ModuleWorld::Settle()) {
    state.SkipWithError("the first refresh did not settle");
    return;
  }
  const size_t devices = world.Devices(QD_DEVICETYPE_RECEIVER).size() + world.Devices(QD_DEVICETYPE_KEYBOARD).size();
  if (devices != 2u * (size_t)receivers) {
    state.SkipWithError("the first refresh did not find every device");
    return;
  }
  double seconds = 0;
  long wakeups = 0;
  for (auto _ : state) {
    bool refreshed = false;
    benchworld::Stretch one = benchworld::MeasureStretch([&] { refreshed = world.Refresh(); });
    wakeups += one.used.otherSwitches;
    if (!refreshed) {
      state.SkipWithError("the refresh failed");
      return;
    }
    state.SetIterationTime(one.wallSeconds);
    seconds += one.wallSeconds;
    world.ForgetCalls();
  }
  double perDevice = seconds / (double)state.iterations() / (double)devices;
  g_perDevice[receivers] = perDevice;
  state.counters["devices"] = (double)devices;
  state.counters["us_per_device"] = perDevice * 1e6;
  state.counters["wakeups"] = (double)wakeups / (double)state.iterations();
  if (receivers > 8 && g_perDevice.count(8) != 0) state.counters["per_device_vs_8"] = perDevice / g_perDevice[8];
}
BENCHMARK(BM_FullScan)->Arg(1)->Arg(8)->Arg(64)->Arg(128)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
