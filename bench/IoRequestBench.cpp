// Cost of one bounded driver request: answered at once, and answered by another
// thread after the call went pending.
#include <benchmark/benchmark.h>

#include "KestrelModule.h"
#include "SimDriver.h"
#include "KestrelCore.h"

namespace {

// Creates the driver, gives it its path and sets its default script before opening the path, so
// the overlapped handle reaches a driver whose answer is already fixed.
struct BenchDriver {
  BenchDriver(const char* path, simdrv::Action action) {
    gbl.ulProcessType = 1;
    // The global points into this object, so two of these must not live at once: the first one
    // destroyed would clear the pointer for both.
    g_pGbl = &gbl;
    driver = simdrv::CreateDriver(path);
    simdrv::AddPath(driver, path);
    simdrv::Script script;
    script.action = action;
    simdrv::SetDefaultScript(driver, script);
    handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, NULL);
  }
  // Closes the handle while its driver still exists, then clears the global pointer, which would
  // otherwise dangle once gbl is gone.
  ~BenchDriver() {
    CloseHandle(handle);
    simdrv::DestroyDriver(driver);
    g_pGbl = nullptr;
  }
  tGlobals gbl{};
  simdrv::Driver* driver;
  HANDLE handle;
};

void BM_RequestAnsweredAtOnce(benchmark::State& state) {
  BenchDriver dev("\\\\.\\BenchAtOnce", simdrv::Action::Complete);
  BYTE buffer[20] = {};
  for (auto _ : state) benchmark::DoNotOptimize(KestrelDeviceIoControl(dev.handle, 0x22241C, buffer, sizeof(buffer)));
}
BENCHMARK(BM_RequestAnsweredAtOnce);

void BM_RequestAnsweredLater(benchmark::State& state) {
  BenchDriver dev("\\\\.\\BenchLater", simdrv::Action::CompleteAfter);
  BYTE buffer[20] = {};
  for (auto _ : state) benchmark::DoNotOptimize(KestrelDeviceIoControl(dev.handle, 0x22241C, buffer, sizeof(buffer)));
}
BENCHMARK(BM_RequestAnsweredLater);

}  // namespace

BENCHMARK_MAIN();
