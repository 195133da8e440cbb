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

// The record the module holds for an event code on a device: the first kept
// registration of that code, or a record of the host's own for the codes a
// registration added to those already held. It stays the module's until the last
// registration of the code on the device goes.
struct Held {
  ULONGLONG DUID;
  ULONG code;
  tHWEvent* pHWEvent;
};

std::mutex g_lock;
std::vector<Kept> g_kept;
std::vector<Held> g_held;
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

// Under g_lock.
bool IsHeldLocked(ULONGLONG DUID, ULONG code) {
  return std::any_of(g_held.begin(), g_held.end(), [&](const Held& h) { return h.DUID == DUID && h.code == code; });
}
std::vector<ULONG> HeldCodesLocked(const tHWEvent* pHWEvent) {
  std::vector<ULONG> codes;
  for (const Held& h : g_held)
    if (h.pHWEvent == pHWEvent) codes.push_back(h.code);
  return codes;
}
bool IsKeptLocked(const tHWEvent* pHWEvent) {
  return std::any_of(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.pHWEvent == pHWEvent; });
}
bool IsCodeKeptLocked(ULONGLONG DUID, ULONG code) {
  return std::any_of(g_kept.begin(), g_kept.end(), [&](const Kept& k) {
    return k.DUID == DUID && std::find(k.codes.begin(), k.codes.end(), code) != k.codes.end();
  });
}
void DropHeldLocked(const tHWEvent* pHWEvent) {
  g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [&](const Held& h) { return h.pHWEvent == pHWEvent; }),
               g_held.end());
}

std::vector<ULONG> DistinctCodes(const std::vector<simhost::EventItemEntry>& items) {
  std::vector<ULONG> codes;
  for (const simhost::EventItemEntry& item : items)
    if (std::find(codes.begin(), codes.end(), item.code) == codes.end()) codes.push_back(item.code);
  return codes;
}

// Reserves the record the module is to hold for the codes a new registration adds
// (*ppModuleRecord stays NULL when it adds none): the registration itself when all
// of its codes are new, else a record of the host's own for the new ones, routed to
// nobody. FALSE when that record cannot be had.
bool ReserveForModule(SimHost* pHost, ULONGLONG DUID, tHWEvent* pHWEvent,
                      const std::vector<simhost::EventItemEntry>& items, tHWEvent** ppModuleRecord) {
  *ppModuleRecord = nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<simhost::EventItemEntry> fresh;
  for (const simhost::EventItemEntry& item : items)
    if (!IsHeldLocked(DUID, item.code)) fresh.push_back(item);
  if (fresh.empty()) return true;
  tHWEvent* pModuleRecord = pHWEvent;
  std::vector<ULONG> freshCodes = DistinctCodes(fresh);
  if (fresh.size() != items.size()) {
    pModuleRecord = simhost::EventRegistrationCreate(pHost->pMainShare, pHWEvent->EventUMDFlag, fresh);
    if (pModuleRecord == nullptr) return false;
    simhost::RouteAdd(DUID, pModuleRecord, freshCodes, nullptr);
    simhost::RouteSilence(pModuleRecord, freshCodes);
  }
  for (ULONG code : freshCodes) g_held.push_back({DUID, code, pModuleRecord});
  *ppModuleRecord = pModuleRecord;
  return true;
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

  // The module keeps one registration per kind of event: only a code new on the
  // device is registered with it.
  tHWEvent* pModuleRecord = nullptr;
  QDSTATUS status = QD_SUCCESS;
  if (!ReserveForModule(pHost, pDevice->DUID, pHWEvent, items, &pModuleRecord)) {
    status = QD_LOW_RESOURCES;
  } else if (pModuleRecord != nullptr) {
    ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelRegisterEvent", {pDevice->DUID, Arg(pModuleRecord)},
                                   pCallback != nullptr && pModuleRecord == pHWEvent ? "the host's callback" : nullptr);
    status = pHost->module.RegisterEvent(pDevice, pModuleRecord);
    SimHostRecordEnd(pHost, seq, status);
    if (status != QD_SUCCESS) {
      {
        std::lock_guard<std::mutex> guard(g_lock);
        DropHeldLocked(pModuleRecord);
      }
      if (pModuleRecord != pHWEvent) simhost::EventRegistrationFree(pHost->pMainShare, pModuleRecord);
    }
  }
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
  std::vector<ULONG> withdrawn;     // codes whose last registration on the device this was
  std::vector<tHWEvent*> released;  // records the module no longer holds and no client keeps
  std::vector<ULONG> stillHeld;     // codes the module still names this record for
  {
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = std::find_if(g_kept.begin(), g_kept.end(), [&](const Kept& k) { return k.pHWEvent == pHWEvent; });
    if (it == g_kept.end()) return QD_INVALID_HANDLE;
    ULONGLONG DUID = it->DUID;
    std::vector<ULONG> codes = it->codes;
    g_kept.erase(it);
    for (ULONG code : codes) {
      if (IsCodeKeptLocked(DUID, code)) continue;
      auto held =
          std::find_if(g_held.begin(), g_held.end(), [&](const Held& h) { return h.DUID == DUID && h.code == code; });
      if (held == g_held.end()) continue;
      tHWEvent* pHolder = held->pHWEvent;
      g_held.erase(held);
      withdrawn.push_back(code);
      if (pHolder != pHWEvent && HeldCodesLocked(pHolder).empty() && !IsKeptLocked(pHolder))
        released.push_back(pHolder);
    }
    stillHeld = HeldCodesLocked(pHWEvent);
  }
  // No event reaches the registration's client once its withdrawal has begun; a
  // record the module still holds keeps naming its codes for the other clients.
  if (stillHeld.empty())
    simhost::RouteRemove(pHWEvent);
  else
    simhost::RouteSilence(pHWEvent, stillHeld);
  QDSTATUS status = QD_SUCCESS;
  if (pHost->module.UnregisterEvent != nullptr) {
    for (ULONG code : withdrawn) {
      tEvent event = simhost::EventRecord(pDevice->posDevice, code);
      ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelUnregisterEvent", {pDevice->DUID, code});
      status = pHost->module.UnregisterEvent(pDevice, &event);
      SimHostRecordEnd(pHost, seq, status);
    }
  }
  if (stillHeld.empty()) simhost::EventRegistrationFree(pHost->pMainShare, pHWEvent);
  for (tHWEvent* pRecord : released) simhost::EventRegistrationFree(pHost->pMainShare, pRecord);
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

// The records the module held on the device (all devices with bAll) that no client
// keeps any more: their clients withdrew, or they are the host's own.
static std::vector<tHWEvent*> TakeOrphans(ULONGLONG DUID, bool bAll) {
  std::lock_guard<std::mutex> guard(g_lock);
  std::vector<tHWEvent*> orphans;
  for (const Held& h : g_held)
    if ((bAll || h.DUID == DUID) && !IsKeptLocked(h.pHWEvent) &&
        std::find(orphans.begin(), orphans.end(), h.pHWEvent) == orphans.end())
      orphans.push_back(h.pHWEvent);
  g_held.erase(std::remove_if(g_held.begin(), g_held.end(), [&](const Held& h) { return bAll || h.DUID == DUID; }),
               g_held.end());
  return orphans;
}

void SimRegistrationsDeviceRemoved(SimHost* pHost, ULONGLONG DUID) {
  for (tHWEvent* pOrphan : TakeOrphans(DUID, false)) simhost::EventRegistrationFree(pHost->pMainShare, pOrphan);
  std::vector<Kept> taken = TakeKept(DUID, false);
  for (const Kept& k : taken) {
    simhost::RouteRemove(k.pHWEvent);
    // A client's record stays the client's; the host's own go with the device.
    if (k.bCallback) simhost::EventRegistrationFree(pHost->pMainShare, k.pHWEvent);
  }
}

void SimRegistrationsReset(SimHost*) {
  for (tHWEvent* pOrphan : TakeOrphans(0, true)) simhost::RouteRemove(pOrphan);
  for (const Kept& k : TakeKept(0, true)) simhost::RouteRemove(k.pHWEvent);
  std::lock_guard<std::mutex> guard(g_lock);
  g_refusal = QD_SUCCESS;
}
