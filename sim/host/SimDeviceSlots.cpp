// The host's device operations handed to the module through its interface record.
// Each records itself first, so the timeline shows calls in the order they began.
#include <cstdio>
#include <cstring>

#include "KestrelAtomic.h"
#include "SimHostInternal.h"
#include "SimRegistrations.h"

namespace {

// Lists handed to DeviceShow end with their terminator; a list without one stops here.
constexpr size_t kMaxListLength = 64;

// The cast goes through ULONG_PTR, the unsigned integer as wide as a pointer, so a 32-bit address
// is widened with zeros and not sign-extended in the record.
ULONGLONG Arg(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

// Only words the device's display name in CreateLocked. A type without a case of its own gets
// "Device"; its creation is not refused.
const char* TypeName(ULONG ulDeviceType) {
  switch (ulDeviceType) {
    case QD_DEVICETYPE_KEYBOARD: return "Keyboard";
    case QD_DEVICETYPE_RECEIVER: return "Receiver";
    case QD_DEVICETYPE_MOUSE: return "Mouse";
    default: return "Device";
  }
}

// Copies the values before the terminator, which itself is left out. Null gives an empty vector.
// The null and length tests stand before the element read, so 70 values without a terminator yield
// the first 64 and nothing behind them is touched.
std::vector<ULONG> ReadList(const ULONG* pList, ULONG ulTerminator) {
  std::vector<ULONG> values;
  for (size_t i = 0; pList != nullptr && i < kMaxListLength && pList[i] != ulTerminator; ++i) values.push_back(pList[i]);
  return values;
}

// The caller holds the device-list mutex and has already waited out the lock holders. Every
// module's entry is visited, whoever created the device; empty ones are skipped. The memory must
// come from the process heap, as in CreateLocked, and each pointer is cleared so the record keeps
// no address of freed memory.
void FreeExtensions(tDevice* pDevice) {
  HANDLE hHeap = GetProcessHeap();
  for (LONG i = 0; i < UMD_MAX_INDEX; ++i) {
    PVOID pInfo = AtomicLoad(pDevice->pUMDinfo[i]);
    if (pInfo != nullptr && hHeap != NULL) HeapFree(hHeap, 0, pInfo);
    AtomicStore(pDevice->pUMDinfo[i], nullptr);
  }
}

// The caller holds the device-list mutex and has checked that lUMD lies between UMD_DEVICE_MGR and
// UMD_MAX_INDEX, both excluded, since it indexes two arrays here unchecked. The extension is
// allocated before the list is touched, so running out of memory leaves the list as it was.
tDevice* CreateLocked(SimHost* pHost, LONG lUMD, ULONG ulDeviceType, ULONG ulBusType, ULONG ulExtensionSize,
                      BOOL bLock) {
  PVOID pExtension = nullptr;
  // Size 0 is valid: the entry in pUMDinfo stays null and the device is still created.
  if (ulExtensionSize > 0) {
    HANDLE hHeap = GetProcessHeap();
    pExtension = hHeap != NULL ? HeapAlloc(hHeap, HEAP_ZERO_MEMORY, ulExtensionSize) : nullptr;
    if (pExtension == nullptr) return nullptr;
  }
  tDevice* pDevice = SimListAddLocked(pHost);
  // No list item could be had: the extension has no owner yet and must be given back here.
  if (pDevice == nullptr) {
    if (pExtension != nullptr) HeapFree(GetProcessHeap(), 0, pExtension);
    return nullptr;
  }
  // Counted up only once the item exists, so a failed create uses no number. The list mutex keeps
  // two creators from taking the same one.
  pDevice->DUID = pHost->ulNextDUID++;
  pDevice->DeviceType = ulDeviceType;
  pDevice->BusType = ulBusType;
  // Stays all ones until SimDeviceSetParent stores a DUID.
  pDevice->ParentDUID = ~0ull;
  // One bit per module: lUMD 3 gives 8. The assignment leaves the creator as the sole module
  // marked.
  pDevice->ulCreatedUMDs = 1u << lUMD;
  pDevice->pUMDinfo[lUMD] = pExtension;
  // A keyboard with DUID 5 becomes "Kestrel Keyboard 5". snprintf cuts a longer name to the field
  // and still terminates it. The casts bring the DUID to the width that %u expects.
  snprintf(pDevice->sName, sizeof(pDevice->sName), "Kestrel %s %u", TypeName(ulDeviceType),
           (unsigned)(ULONG)pDevice->DUID);
  // With bLock the creator receives the record with one hold on its own entry, which counts as a
  // holder when the device is removed. SimHostAddForeignDevice passes FALSE, as nobody would
  // release that hold.
  if (bLock) {
    // Not yet visible to anyone but the creator; taken under the mutex all the same,
    // since the device-list mutex is held and that is the allowed order.
    if (SimEnterMutex(pHost->pGbl->hMutexRemoveLockList)) {
      InterlockedIncrement(&pDevice->RemoveLock[lUMD].lLock);
      SimLeaveMutex(pHost->pGbl->hMutexRemoveLockList);
    }
  }
  return pDevice;
}

}  // namespace

// One refusal of the count, if any is left.
static bool TakeCreateRefusal(SimHost* pHost) {
  LONG left = pHost->createRefusals.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so the loop tries again with the current count and ends at 0.
  // With one refusal left and two threads calling, just one of them gets TRUE.
  while (left > 0)
    if (pHost->createRefusals.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  return false;
}

void SimHostRefuseCreates(SimHost* pHost, LONG count) {
  // Replaces the count and does not add to it: 3 followed by 1 leaves 1. A negative count is
  // stored as 0.
  if (pHost != nullptr) pHost->createRefusals.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

tDevice* WINAPI SimDeviceCreate(ULONG ulLockId, ULONG ulDeviceType, LONG lUMD, ULONG ulReserved1, ULONG ulReserved2,
                                ULONG ulBusType, ULONG ulExtensionSize) {
  SimHost* pHost = SimHostCurrent();
  // The double cast sign-extends lUMD, so -1 is recorded as all ones. It must be explicit because
  // a braced list of ULONGLONG does not accept a signed variable.
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceCreate",
                                 {ulLockId, ulDeviceType, (ULONGLONG)(LONGLONG)lUMD, ulReserved1, ulReserved2,
                                  ulBusType, ulExtensionSize});
  tDevice* pDevice = nullptr;
  // Tested before the arguments, so a call with an lUMD out of range also uses up a refusal.
  if (pHost != nullptr && TakeCreateRefusal(pHost)) {
    pDevice = nullptr;
  } else if (pHost != nullptr && lUMD > UMD_DEVICE_MGR && lUMD < UMD_MAX_INDEX && SimEnterDeviceList(pHost)) {
    pDevice = CreateLocked(pHost, lUMD, ulDeviceType, ulBusType, ulExtensionSize, TRUE);
    SimLeaveDeviceList(pHost);
  }
  SimHostRecordEnd(pHost, seq, pDevice != nullptr ? pDevice->DUID : 0);
  return pDevice;
}

// Leaves no DeviceCreate entry in the timeline and does not use up a refusal. The mutex is tried
// last in the condition, so the early return never has to leave it.
tDevice* SimHostAddForeignDevice(SimHost* pHost, LONG lUMD, ULONG ulDeviceType, ULONG ulBusType) {
  if (pHost == nullptr || lUMD <= UMD_DEVICE_MGR || lUMD >= UMD_MAX_INDEX || !SimEnterDeviceList(pHost))
    return nullptr;
  tDevice* pDevice = CreateLocked(pHost, lUMD, ulDeviceType, ulBusType, 0, FALSE);
  SimLeaveDeviceList(pHost);
  return pDevice;
}

tDevice* WINAPI SimDeviceGet(LONG lUMD, ULONG ulLockId, ULONGLONG DUID) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceGet", {(ULONGLONG)(LONGLONG)lUMD, ulLockId, DUID});
  tDevice* pFound = nullptr;
  if (pHost != nullptr && SimEnterDeviceList(pHost)) {
    // Links are positions, not pointers; SimItemAt turns each into an item and ends the walk with
    // null.
    for (tListItem* pItem = SimItemAt(pHost, AtomicLoad(pHost->pDeviceArea->DeviceList.First)); pItem != nullptr;
         pItem = SimItemAt(pHost, AtomicLoad(pItem->Next))) {
      tDevice* pDevice = SimItemDevice(pItem);
      if (pDevice->DUID != DUID) continue;
      // Locked before the list is left, as every lookup does.
      if (SimHostAcquireRemoveLock(pHost, lUMD, pDevice)) pFound = pDevice;
      // DUIDs come from a counter, so the search stops at the first match even when its lock was
      // refused; the caller then gets null.
      break;
    }
    SimLeaveDeviceList(pHost);
  }
  // The list mutex is already left here. Reading the DUID relies on the remove lock taken above,
  // which a removal has to wait for.
  SimHostRecordEnd(pHost, seq, pFound != nullptr ? pFound->DUID : 0);
  return pFound;
}

QDSTATUS WINAPI SimDeviceSetInfo(tDevice* pDevice, const tProductRow* pInfo) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceSetInfo",
                                 {pDevice != nullptr ? pDevice->DUID : 0, Arg(pInfo)});
  QDSTATUS status = QD_INVALID_PARAMETER;
  if (pDevice != nullptr && pInfo != nullptr) {
    // Only the model number is copied; the row itself is not kept in the device.
    AtomicStore(pDevice->Model, pInfo->ulDeviceModel);
    status = QD_SUCCESS;
  }
  SimHostRecordEnd(pHost, seq, status);
  return status;
}

QDSTATUS WINAPI SimDeviceSetParent(LONG lUMD, tDevice* pChild, ULONGLONG ParentDUID, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceSetParent",
                                 {(ULONGLONG)(LONGLONG)lUMD, pChild != nullptr ? pChild->DUID : 0, ParentDUID, ulFlags});
  QDSTATUS status = QD_INVALID_PARAMETER;
  if (pChild != nullptr) {
    // The parent is not looked up, so a DUID that is not in the list is stored as well. lUMD and
    // ulFlags are merely recorded.
    AtomicStore(pChild->ParentDUID, ParentDUID);
    status = QD_SUCCESS;
  }
  SimHostRecordEnd(pHost, seq, status);
  return status;
}

QDSTATUS WINAPI SimDeviceShow(tDevice* pDevice, ULONG ulReserved, LONG lUMD, const ULONG* pFunctions,
                              const ULONG* pEvents) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceShow",
                                 {pDevice != nullptr ? pDevice->DUID : 0, ulReserved, (ULONGLONG)(LONGLONG)lUMD,
                                  Arg(pFunctions), Arg(pEvents)});
  // The lists are copied into vectors and tied to this call by seq, so the recorder does not
  // depend on the caller's arrays. This happens even if the call then fails for a null device.
  if (pHost != nullptr)
    SimRecordLists(&pHost->recorder, seq, ReadList(pFunctions, QD_LAST_FUNCTION), ReadList(pEvents, QD_EVENT_LAST_EVENT));
  QDSTATUS status = QD_INVALID_PARAMETER;
  if (pDevice != nullptr) {
    AtomicStore(pDevice->bVisible, TRUE);
    status = QD_SUCCESS;
  }
  SimHostRecordEnd(pHost, seq, status);
  return status;
}

// Works in stages: claim the slot under the list mutex, wait for lock holders without it, let the
// module clean up, then free and unlink under the mutex again. Every path after a claim must give
// the claim back or the slot could not be removed again.
BOOL WINAPI SimDeviceRemove(LONG lUMD, tDevice* pDevice, ULONG ulReason) {
  SimHost* pHost = SimHostCurrent();
  // Only a pointer into the device storage is read: anything else is refused unread.
  LONG slot = SimSlotOfDevice(pHost, pDevice);
  // A record that is no longer current (its position obsolete), or one that
  // another remover is already taking out, is refused untouched: the lookups
  // that hand out records without a lock make both reachable. Only a current
  // record's DUID is read, and under the list's mutex.
  BOOL bMine = FALSE;
  // The address stands in the record when the pointer names no current device; otherwise the DUID
  // replaces it.
  ULONGLONG recorded = Arg(pDevice);
  if (pHost != nullptr && slot >= 0 && SimEnterDeviceList(pHost)) {
    if (SimDeviceIsCurrentLocked(pHost, pDevice)) {
      recorded = pDevice->DUID;
      bMine = !pHost->slotRemoving[slot];
    }
    // Tested and set within one hold of the mutex, so of two threads removing the same device just
    // one goes on.
    if (bMine) pHost->slotRemoving[slot] = TRUE;
    SimLeaveDeviceList(pHost);
  }
  ULONG seq =
      SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceRemove", {(ULONGLONG)(LONGLONG)lUMD, recorded, ulReason});
  BOOL bRemoved = FALSE;
  if (bMine) {
    // Called with the list mutex released, because a holder may need the list before it can let
    // go.
    if (SimRemovalBegin(pHost, pDevice)) {
      SimModule& module = pHost->module;
      // The module sees only devices it created, and sees them before FreeExtensions takes their
      // memory. Its answer is recorded but does not stop the removal.
      if (IS_UMD_CREATED(pDevice, UMD_KESTREL) && module.DeviceCleanup != nullptr) {
        ULONG cleanup = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelDeviceCleanup", {pDevice->DUID});
        BOOL bCleaned = module.DeviceCleanup(pDevice);
        SimHostRecordEnd(pHost, cleanup, (ULONGLONG)bCleaned);
      }
      // Copied now because the record is out of the list by the time the registrations are
      // dropped.
      ULONGLONG DUID = pDevice->DUID;
      if (SimEnterDeviceList(pHost)) {
        FreeExtensions(pDevice);
        SimListRemoveLocked(pHost, pDevice);
        // Cleared in the same hold that unlinks the record, so a device created later in this slot
        // does not start out as being removed.
        pHost->slotRemoving[slot] = FALSE;
        SimLeaveDeviceList(pHost);
        bRemoved = TRUE;
      }
      // No event reaches a device that is gone.
      if (bRemoved) SimRegistrationsDeviceRemoved(pHost, DUID);
    } else if (SimEnterDeviceList(pHost)) {
      // The removal did not begin, so the device stays as it is and the claim is dropped; a later
      // call may try again.
      pHost->slotRemoving[slot] = FALSE;
      SimLeaveDeviceList(pHost);
    }
  }
  SimHostRecordEnd(pHost, seq, (ULONGLONG)bRemoved);
  return bRemoved;
}

QDSTATUS WINAPI SimDeviceForEach(tDeviceCallback pCallback, PVOID pReserved, ULONG ulReserved, LONG lUMD) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceForEach",
                                 {Arg((const void*)pCallback), Arg(pReserved), ulReserved, (ULONGLONG)(LONGLONG)lUMD});
  // The status moves on with the checks: invalid callback, then mutex error until the list is
  // entered, then success. A callback that ends the walk early still gives success.
  QDSTATUS status = QD_INVALID_CALLBACK;
  if (pHost != nullptr && pCallback != nullptr) {
    status = QD_MUTEX_ERROR;
    if (SimEnterDeviceList(pHost)) {
      tList& list = pHost->pDeviceArea->DeviceList;
      tListItem* pItem = SimItemAt(pHost, AtomicLoad(list.First));
      while (pItem != nullptr) {
        // Both positions are noted before the callback, which may unlink this item. If the item
        // still has its position afterwards, Next is read afresh, so a device linked behind it
        // during the call is visited too.
        tPosition here = AtomicLoad(pItem->This);
        tPosition next = AtomicLoad(pItem->Next);
        tDevice* pDevice = SimItemDevice(pItem);
        // Each visit gets its own entry, begun before the callback, so calls made inside it follow
        // it in the timeline.
        ULONG visit = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "DeviceForEach callback", {pDevice->DUID});
        BOOL bGoOn = pCallback(pDevice);
        SimHostRecordEnd(pHost, visit, (ULONGLONG)bGoOn);
        if (!bGoOn) break;
        // The callback may have removed the device it was given: then continue from
        // the neighbour noted before the call, if that one is still there.
        pItem = SimItemAt(pHost, AtomicLoad(pItem->This) == here ? AtomicLoad(pItem->Next) : next);
      }
      SimLeaveDeviceList(pHost);
      status = QD_SUCCESS;
    }
  }
  SimHostRecordEnd(pHost, seq, status);
  return status;
}

// Has no effect on any device; the call and its arguments are just recorded.
void WINAPI SimDeviceReportUnsupported(ULONG ulKind, ULONG ulId, ULONG ulReserved) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceReportUnsupported", {ulKind, ulId, ulReserved});
  SimHostRecordEnd(pHost, seq, 0);
}

void WINAPI SimDeviceScanComplete(void) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceScanComplete", {});
  SimHostRecordEnd(pHost, seq, 0);
}
