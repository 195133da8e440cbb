// Creation and destruction of the host, its default interface record, and the
// recording entry points.
#include <cstring>

#include "KestrelAtomic.h"
#include "SimHostInternal.h"

namespace {

// Builds the host in stages and takes it down again, and passes recording calls on to the host's
// recorder. SimHostCreate makes the shared areas, fills the default slots, publishes the host
// here, starts the work-item list and then runs the installers. SimHostDestroy ends the module and
// the worker before the removers run and the areas go. The pointer is read and written atomically,
// as slots look the host up through it.
SimHost* g_pCurrentHost = nullptr;

constexpr ULONGLONG kFirstDUID = 1;

// Needs the areas in place, since it copies their addresses and writes the device-control entry
// into the main area. Slots not set here stay NULL until an installer sets them.
void FillDefaultSlots(SimHost* pHost) {
  tDevMgrApi& api = pHost->api;
  memset(&api, 0, sizeof(api));
  api.pDeviceArea = pHost->pDeviceArea;
  api.pGbl = pHost->pGbl;
  api.pMainShare = pHost->pMainShare;
  api.DeviceCreate = SimDeviceCreate;
  api.DeviceGet = SimDeviceGet;
  api.DeviceSetInfo = SimDeviceSetInfo;
  api.DeviceSetParent = SimDeviceSetParent;
  api.DeviceShow = SimDeviceShow;
  api.DeviceRemove = SimDeviceRemove;
  api.DeviceForEach = SimDeviceForEach;
  api.DeviceReportUnsupported = SimDeviceReportUnsupported;
  api.DeviceScanComplete = SimDeviceScanComplete;
  pHost->pMainShare->pDeviceControl = SimDeviceControlEntry;
}

}  // namespace

SimHost* SimHostCurrent() { return AtomicLoad(g_pCurrentHost); }

SimHost* SimHostCreate(const SimHostConfig* pConfig) {
  if (SimHostCurrent() != nullptr) return nullptr;  // one host per process at a time
  SimHost* pHost = new SimHost();
  if (pConfig != nullptr) pHost->config = *pConfig;
  // Checked before any area exists, so deleting the host is all the cleanup needed.
  if (pHost->config.ulCapacity == 0 || pHost->config.ulCapacity > SIM_MAX_CAPACITY) {
    delete pHost;
    return nullptr;
  }
  pHost->ulNextDUID = kFirstDUID;
  pHost->dwControlThreadId = GetCurrentThreadId();
  SimRecordNameThread(&pHost->recorder, pHost->dwControlThreadId, "host");
  if (!SimAreasCreate(pHost)) {
    delete pHost;
    return nullptr;
  }
  FillDefaultSlots(pHost);
  AtomicStore(g_pCurrentHost, pHost);

  // The work-item list runs before the module is initialised: KestrelMainInit queues to it.
  tWorkItemList* pList = &pHost->pMainShare->WorkItemList;
  if (pHost->config.bStartWorkItems) {
    if (!SimWorkItemListStart(pList, pHost->pMainShare)) {
      // No installer has run at this point, yet SimHostDestroy calls all removers, so each remover
      // must cope with a part that was never installed.
      SimHostDestroy(pHost);
      return nullptr;
    }
    SimRecordNameThread(&pHost->recorder, AtomicLoad(pList->ulThreadId), "work-items");
  }
  SimPlugEventsInstall(pHost);
  SimPlugProductsInstall(pHost);
  SimPlugConfigMgrInstall(pHost);
  SimPlugHidInstall(pHost);
  return pHost;
}

void SimHostDestroy(SimHost* pHost) {
  if (pHost == nullptr) return;
  if (pHost->moduleState == SIM_MODULE_RUNNING) SimHostExitModule(pHost);
  SimHostUnloadModule(pHost);
  // Also reached when SimHostExitModule has already stopped the list or it was never started, so
  // stopping must allow for both.
  if (pHost->pMainShare != nullptr) SimWorkItemListStop(&pHost->pMainShare->WorkItemList);
  SimPlugHidRemove(pHost);
  SimPlugConfigMgrRemove(pHost);
  SimPlugProductsRemove(pHost);
  SimPlugEventsRemove(pHost);
  // Extensions of the devices still listed go back to the heap with the host.
  for (tDevice* pDevice : SimHostDevices(pHost)) {
    // Must come before SimAreasFree, because the device records that hold these pointers lie in
    // the device area.
    for (LONG i = 0; i < UMD_MAX_INDEX; ++i) {
      if (pDevice->pUMDinfo[i] != nullptr) HeapFree(GetProcessHeap(), 0, pDevice->pUMDinfo[i]);
      pDevice->pUMDinfo[i] = nullptr;
    }
  }
  if (SimHostCurrent() == pHost) AtomicStore(g_pCurrentHost, nullptr);
  SimAreasFree(pHost);
  delete pHost;
}

ULONG SimHostRecordBegin(SimHost* pHost, SimCallDirection direction, const char* pOperation,
                         std::initializer_list<ULONGLONG> args, const char* pDetail) {
  // Without a host the sequence number is 0, and SimHostRecordEnd ignores a null host, so callers
  // can pair the two without a check.
  return pHost == nullptr ? 0 : SimRecordBegin(&pHost->recorder, direction, pOperation, args, pDetail);
}

void SimHostRecordEnd(SimHost* pHost, ULONG ulSequence, ULONGLONG result) {
  if (pHost != nullptr) SimRecordEnd(&pHost->recorder, ulSequence, result);
}

std::vector<SimCall> SimHostCalls(SimHost* pHost) {
  return pHost == nullptr ? std::vector<SimCall>{} : SimRecordSnapshot(&pHost->recorder);
}

std::vector<SimCall> SimHostCallsOf(SimHost* pHost, const char* pOperation) {
  std::vector<SimCall> selected;
  // Moves entries out of a snapshot, so the recorder keeps its calls. A null pOperation selects
  // nothing.
  for (SimCall& call : SimHostCalls(pHost))
    if (pOperation != nullptr && call.operation == pOperation) selected.push_back(std::move(call));
  return selected;
}

std::string SimHostTimeline(SimHost* pHost) {
  return pHost == nullptr ? std::string{} : SimRecordFormatTimeline(&pHost->recorder);
}
