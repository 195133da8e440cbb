// The host's shared areas: the device area with its device list, the shared main
// area and the process globals, each a section view so that their layout and
// interlocked counters behave as they do between the host's processes.
#include <cstring>

#include "KestrelAtomic.h"
#include "SimHostInternal.h"

namespace {

// Makes an unnamed section backed by the paging file and maps all of it. On failure the handle is
// NULL and the result is null, so UnmapArea can be called after either outcome.
PVOID MapArea(DWORD dwSize, HANDLE* phMapping) {
  *phMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, dwSize, NULL);
  if (*phMapping == NULL) return nullptr;
  PVOID pView = MapViewOfFile(*phMapping, FILE_MAP_ALL_ACCESS, 0, 0, dwSize);
  if (pView == nullptr) {
    CloseHandle(*phMapping);
    *phMapping = NULL;
    return nullptr;
  }
  memset(pView, 0, dwSize);
  return pView;
}

void UnmapArea(PVOID pView, HANDLE* phMapping) {
  if (pView != nullptr) UnmapViewOfFile(pView);
  if (*phMapping != NULL) CloseHandle(*phMapping);
  *phMapping = NULL;
}

// Rounds up to whole 4096-byte pages: 1 gives 0x1000, 0x1000 stays 0x1000 and 0x1001 gives 0x2000.
constexpr DWORD RoundToPage(size_t bytes) { return (DWORD)((bytes + 0xFFF) & ~(size_t)0xFFF); }

// Sets up an empty list over a fixed array of slots. The area must be mapped already, and the
// configured capacity must fit behind DEVICE_AREA_STORAGE_OFFSET.
void InitDeviceList(SimHost* pHost) {
  tDeviceArea* pArea = pHost->pDeviceArea;
  pArea->shareHeader.lSize = (LONG)DEVICE_AREA_SIZE;
  pArea->ullFLockOwner = ~0ull;
  tList& list = pArea->DeviceList;
  list.posStorage = DEVICE_AREA_STORAGE_OFFSET;
  list.First = QD_INVALID_POS;
  list.Last = QD_INVALID_POS;
  list.ulItemSize = DEVICE_SLOT_SIZE;
  // The room left for the device record once the item header at the start of the slot is taken
  // off.
  list.ulDataSize = DEVICE_SLOT_SIZE - sizeof(tListItem);
  list.ulItemCount = 0;
  list.ulStorageSize = pHost->config.ulCapacity * DEVICE_SLOT_SIZE;
  list.bSharedStorage = FALSE;
  list.ulListSize = pHost->config.ulCapacity;
  list.ulNextFree = 0;
  for (ULONG slot = 0; slot < pHost->config.ulCapacity; ++slot) {
    tListItem* pItem = SimSlotItem(pHost, slot);
    pItem->Previous = QD_INVALID_POS;
    pItem->Next = QD_INVALID_POS;
    // SimListAddLocked recognises a free slot by this value.
    pItem->This = QD_INVALID_POS;
  }
  // The removal flags are kept in the host object, outside the shared area, with one entry per
  // slot.
  pHost->slotRemoving.assign(pHost->config.ulCapacity, FALSE);
}

}  // namespace

BOOL SimAreasCreate(SimHost* pHost) {
  pHost->pDeviceArea = static_cast<tDeviceArea*>(MapArea(DEVICE_AREA_SIZE, &pHost->hDeviceAreaMapping));
  pHost->pMainShare = static_cast<tMainShare*>(MapArea(RoundToPage(sizeof(tMainShare)), &pHost->hMainShareMapping));
  pHost->pGbl = static_cast<tGlobals*>(MapArea(RoundToPage(sizeof(tGlobals)), &pHost->hGlobalsMapping));
  // The three areas are tested together, because SimAreasFree copes with any mix of mapped and
  // missing ones.
  if (pHost->pDeviceArea == nullptr || pHost->pMainShare == nullptr || pHost->pGbl == nullptr) {
    SimAreasFree(pHost);
    return FALSE;
  }
  pHost->pGbl->ulProcessType = pHost->config.ulProcessType;
  // Both mutexes start unowned. Their handles are stored in the globals area, which therefore has
  // to be mapped first.
  pHost->pGbl->hMutexDeviceList = CreateMutexA(NULL, FALSE, NULL);
  pHost->pGbl->hMutexRemoveLockList = CreateMutexA(NULL, FALSE, NULL);
  if (pHost->pGbl->hMutexDeviceList == NULL || pHost->pGbl->hMutexRemoveLockList == NULL) {
    SimAreasFree(pHost);
    return FALSE;
  }
  pHost->pMainShare->shareHeader.lSize = (LONG)RoundToPage(sizeof(tMainShare));
  pHost->pMainShare->ullHidSupport = pHost->config.bHidSupport ? 1 : 0;
  InitDeviceList(pHost);
  return TRUE;
}

// Undoes a complete or partial SimAreasCreate. The mutex handles lie inside the globals view, so
// they are closed before that view is unmapped. Clearing the pointers and handles makes a second
// call do nothing.
void SimAreasFree(SimHost* pHost) {
  if (pHost->pGbl != nullptr) {
    if (pHost->pGbl->hMutexDeviceList != NULL) CloseHandle(pHost->pGbl->hMutexDeviceList);
    if (pHost->pGbl->hMutexRemoveLockList != NULL) CloseHandle(pHost->pGbl->hMutexRemoveLockList);
  }
  UnmapArea(pHost->pGbl, &pHost->hGlobalsMapping);
  UnmapArea(pHost->pMainShare, &pHost->hMainShareMapping);
  UnmapArea(pHost->pDeviceArea, &pHost->hDeviceAreaMapping);
  pHost->pGbl = nullptr;
  pHost->pMainShare = nullptr;
  pHost->pDeviceArea = nullptr;
}

// Waits for a limited time. An abandoned mutex counts as entered, because Windows gives the waiter
// ownership then too; refusing it would leave the mutex held. After TRUE, the same thread must
// call SimLeaveMutex.
BOOL SimEnterMutex(HANDLE hMutex) {
  if (hMutex == NULL) return FALSE;
  DWORD wait = WaitForSingleObject(hMutex, SIM_MUTEX_LIMIT_MS);
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void SimLeaveMutex(HANDLE hMutex) {
  if (hMutex != NULL) ReleaseMutex(hMutex);
}
