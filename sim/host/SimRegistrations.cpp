// Registrations made through the host, and slot 11 (DeviceRegisterEvent).
#include "SimRegistrations.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "KestrelReceiver.h"

namespace {

struct Kept {
  ULONGLONG DUID;
  tHWEvent* pHWEvent;
  std::vector<ULONG> codes;
  bool bCallback;  // made by slot 11: the host withdraws it with its device
};

std::mutex g_lock;
std::vector<Kept> g_kept;
QDSTATUS g_refusal = QD_SUCCESS;

ULONGLONG Arg(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

// The record's handle for its client: its offset in the shared main area.
ULONGLONG HandleOf(SimHost* pHost, const tHWEvent* pHWEvent) {
  return (ULONGLONG)(reinterpret_cast<const BYTE*>(pHWEvent) - reinterpret_cast<const BYTE*>(pHost->pMainShare));
}

std::vector<Kept> TakeKept(ULONGLONG DUID, bool bAll) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<Kept> taken;
  auto split =
      std::stable_partition(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return !(bAll || k.DUID == DUID); });
  taken.assign(split, g_kept.end());
  g_kept.erase(split, g_kept.end());
  return taken;
}

}  // namespace

QDSTATUS SimHostRegisterEvent(SimHost* pHost, tDevice* pDevice, const std::vector<simhost::EventItemEntry>& items,
                              simhost::tEventCallback pCallback, tHWEvent** ppHWEvent) {
  if (ppHWEvent != nullptr) *ppHWEvent = nullptr;
  if (pHost == nullptr || pDevice == nullptr || items.empty()) return QD_INVALID_PARAMETER;
  // Only this module's exports are known to the host.
  if (!IS_UMD_CREATED(pDevice, UMD_KESTREL) || pHost->module.RegisterEvent == nullptr) return QD_DEVICE_NOT_CAPABLE;
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(pHost->pMainShare, 1u << UMD_KESTREL, items);
  if (pHWEvent == nullptr) return QD_LOW_RESOURCES;
  std::vector<ULONG> codes;
  for (const simhost::EventItemEntry& item : items) codes.push_back(item.code);
  simhost::RouteAdd(pDevice->DUID, pHWEvent, codes, pCallback);

  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelRegisterEvent", {pDevice->DUID, Arg(pHWEvent)},
                                 pCallback != nullptr ? "the host's callback" : nullptr);
  QDSTATUS status = pHost->module.RegisterEvent(pDevice, pHWEvent);
  SimHostRecordEnd(pHost, seq, status);
  if (status != QD_SUCCESS) {
    simhost::EventRegistrationFree(pHost->pMainShare, pHWEvent);
    return status;
  }
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_kept.push_back({pDevice->DUID, pHWEvent, codes, pCallback != nullptr});
  }
  if (ppHWEvent != nullptr) *ppHWEvent = pHWEvent;
  return status;
}

QDSTATUS SimHostUnregisterEvent(SimHost* pHost, tDevice* pDevice, tHWEvent* pHWEvent) {
  if (pHost == nullptr || pDevice == nullptr || pHWEvent == nullptr) return QD_INVALID_PARAMETER;
  std::vector<ULONG> codes;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.pHWEvent == pHWEvent; });
    if (it == g_kept.end()) return QD_INVALID_HANDLE;
    codes = it->codes;
    g_kept.erase(it);
  }
  // No event reaches the registration once its withdrawal has begun.
  simhost::RouteRemove(pHWEvent);
  QDSTATUS status = QD_SUCCESS;
  if (pHost->module.UnregisterEvent != nullptr) {
    for (ULONG code : codes) {
      tEvent event = simhost::EventRecord(pDevice->posDevice, code);
      ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelUnregisterEvent", {pDevice->DUID, code});
      status = pHost->module.UnregisterEvent(pDevice, &event);
      SimHostRecordEnd(pHost, seq, status);
    }
  }
  simhost::EventRegistrationFree(pHost->pMainShare, pHWEvent);
  return status;
}

size_t SimHostRegistrationCount(SimHost*, ULONGLONG DUID) {
  std::lock_guard<std::mutex> guard(g_lock);
  return (size_t)std::count_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.DUID == DUID; });
}

void SimHostSetRegisterEventRefusal(SimHost*, QDSTATUS status) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_refusal = status;
}

QDSTATUS WINAPI SimDeviceRegisterEvent(tDevice* pDevice, PVOID pRequest, PVOID pOut, ULONG ulReserved1,
                                       ULONG ulReserved2) {
  SimHost* pHost = SimHostCurrent();
  auto* pRegistration = static_cast<tReceiverStatusRegistration*>(pRequest);
  ULONG seq = SimHostRecordBegin(
      pHost, SIM_CALL_TO_HOST, "DeviceRegisterEvent",
      {pDevice != nullptr ? pDevice->DUID : 0, pRegistration != nullptr ? pRegistration->EventCode : 0,
       pRegistration != nullptr ? pRegistration->ulFlags : 0,
       pRegistration != nullptr ? Arg((const void*)pRegistration->pCallback) : 0, ulReserved1, ulReserved2});
  QDSTATUS status = QD_SUCCESS;
  QDSTATUS refusal;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    refusal = g_refusal;
  }
  if (pHost == nullptr || pDevice == nullptr || pRegistration == nullptr || pOut == nullptr) {
    status = QD_INVALID_PARAMETER;
  } else if (pRegistration->DUID != pDevice->DUID || pRegistration->posDevice != pDevice->posDevice) {
    status = QD_INVALID_DUID;
  } else if (pRegistration->pCallback == nullptr) {
    status = QD_INVALID_CALLBACK;
  } else if (refusal != QD_SUCCESS) {
    status = refusal;
  }
  tHWEvent* pHWEvent = nullptr;
  if (status == QD_SUCCESS)
    status = SimHostRegisterEvent(pHost, pDevice, {{pRegistration->EventCode}}, pRegistration->pCallback, &pHWEvent);
  if (pRegistration != nullptr) {
    pRegistration->Status = status;
    pRegistration->hRegistration = pHWEvent != nullptr ? HandleOf(pHost, pHWEvent) : 0;
    if (pOut != nullptr) memcpy(pOut, &pRegistration->hRegistration, sizeof(ULONGLONG));
  }
  SimHostRecordEnd(pHost, seq, status);
  return status;
}

void SimRegistrationsDeviceRemoved(SimHost* pHost, ULONGLONG DUID) {
  for (const Kept& k : TakeKept(DUID, false)) {
    simhost::RouteRemove(k.pHWEvent);
    // A client's record stays the client's; the host's own go with the device.
    if (k.bCallback) simhost::EventRegistrationFree(pHost->pMainShare, k.pHWEvent);
  }
}

void SimRegistrationsReset(SimHost*) {
  for (const Kept& k : TakeKept(0, true)) simhost::RouteRemove(k.pHWEvent);
  std::lock_guard<std::mutex> guard(g_lock);
  g_refusal = QD_SUCCESS;
}
