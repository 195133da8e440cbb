// The simulated host's hot paths: a device lookup with its lock among a full list,
// and the round trip of one work item through the owner's worker thread.
#include <benchmark/benchmark.h>

#include "SimHost.h"

namespace {

void BM_DeviceGetAmongSeventy(benchmark::State& state) {
  SimHost* pHost = SimHostCreate();
  if (pHost == nullptr) {
    state.SkipWithError("no host");
    return;
  }
  ULONGLONG lastDUID = 0;
  for (int i = 0; i < 70; ++i) {
    tDevice* pDevice = pHost->api.DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, 800);
    SimHostReleaseRemoveLock(pHost, UMD_KESTREL, pDevice);
    lastDUID = pDevice->DUID;
  }
  for (auto _ : state) {
    tDevice* pDevice = pHost->api.DeviceGet(UMD_KESTREL, 0x1B, lastDUID);
    SimHostReleaseRemoveLock(pHost, UMD_KESTREL, pDevice);
    // The recorder would otherwise grow with every iteration.
    SimRecordClear(&pHost->recorder);
  }
  SimHostDestroy(pHost);
}
BENCHMARK(BM_DeviceGetAmongSeventy);

HANDLE g_hRan = NULL;
void WINAPI SignalRan(PVOID) { SetEvent(g_hRan); }

void BM_WorkItemRoundTrip(benchmark::State& state) {
  SimHost* pHost = SimHostCreate();
  if (pHost == nullptr) {
    state.SkipWithError("no host");
    return;
  }
  g_hRan = CreateEventA(NULL, FALSE, FALSE, NULL);
  for (auto _ : state) {
    SimWorkItemAdd(&pHost->pMainShare->WorkItemList, SignalRan, nullptr);
    WaitForSingleObject(g_hRan, INFINITE);
  }
  CloseHandle(g_hRan);
  SimHostDestroy(pHost);
}
BENCHMARK(BM_WorkItemRoundTrip);

}  // namespace

BENCHMARK_MAIN();
