// The device list in its shared format: items are addressed by position (offset of
// the item header plus a stamp), a free slot has This = QD_INVALID_POS, and every
// new occupant of a slot gets a new stamp so that a position kept from an earlier
// occupant no longer matches. The module reads the links under the device-list
// mutex; the host writes them under it too, atomically, so a reader that checks a
// position outside the mutex still sees whole values.
#include <cstring>

#include "KestrelAtomic.h"
#include "SimHostInternal.h"

namespace {

BYTE* AreaBase(SimHost* pHost) { return reinterpret_cast<BYTE*>(pHost->pDeviceArea); }

ULONG SlotOffset(ULONG ulSlot) { return DEVICE_AREA_STORAGE_OFFSET + ulSlot * DEVICE_SLOT_SIZE; }

// Turns the shared counter into a stamp from 1 to 4095. Counter 1 gives 1, 4095 gives 4095, and
// 4096 gives 4095 % 4095 + 1 = 1, so stamps repeat after 4095 additions.
ULONG NewStamp(SimHost* pHost) {
  // 12 bits of stamp; 0 is skipped so that no position equals a bare offset.
  LONG counter = InterlockedIncrement(reinterpret_cast<LONG volatile*>(&pHost->pDeviceArea->shareHeader.lPosCounter));
  return ((ULONG)counter - 1) % 0xFFFu + 1;
}

// Resolves a position by its offset alone and ignores the stamp; SimItemAt adds that check. The
// offset must be the exact start of a slot below the capacity, so a damaged link gives null
// instead of a pointer into the middle of a record.
tListItem* ItemAtOffset(SimHost* pHost, tPosition pos) {
  if (pos == QD_INVALID_POS) return nullptr;
  ULONGLONG offset = pos & POS_OFFSET_MASK;
  if (offset < DEVICE_AREA_STORAGE_OFFSET) return nullptr;
  ULONGLONG relative = offset - DEVICE_AREA_STORAGE_OFFSET;
  if (relative % DEVICE_SLOT_SIZE != 0 || relative / DEVICE_SLOT_SIZE >= pHost->config.ulCapacity) return nullptr;
  return reinterpret_cast<tListItem*>(AreaBase(pHost) + offset);
}

}  // namespace

// Does no range check: ulSlot must be below the configured capacity.
tListItem* SimSlotItem(SimHost* pHost, ULONG ulSlot) {
  return reinterpret_cast<tListItem*>(AreaBase(pHost) + SlotOffset(ulSlot));
}

// The device record follows its item header directly in the slot. SimSlotOfDevice steps back by
// the same distance, so the two must change together.
tDevice* SimItemDevice(tListItem* pItem) {
  return pItem == nullptr ? nullptr : reinterpret_cast<tDevice*>(reinterpret_cast<BYTE*>(pItem) + sizeof(tListItem));
}

// Gives the slot index for a pointer to the start of a device record in the storage, and -1 for
// any other address. It works on the address without reading the record, and says nothing about
// whether the slot is in use.
LONG SimSlotOfDevice(SimHost* pHost, const tDevice* pDevice) {
  if (pHost == nullptr || pDevice == nullptr || pHost->pDeviceArea == nullptr) return -1;
  const BYTE* p = reinterpret_cast<const BYTE*>(pDevice) - sizeof(tListItem);
  const BYTE* storage = AreaBase(pHost) + DEVICE_AREA_STORAGE_OFFSET;
  // Tested before the subtraction, whose negative result would become a huge size_t.
  if (p < storage) return -1;
  size_t relative = (size_t)(p - storage);
  if (relative % DEVICE_SLOT_SIZE != 0 || relative / DEVICE_SLOT_SIZE >= pHost->config.ulCapacity) return -1;
  return (LONG)(relative / DEVICE_SLOT_SIZE);
}

// The full comparison includes the stamp. If a slot was filled with stamp 1 and later again with
// stamp 2, the old position still has the right offset but differs from This, so it gives null.
tListItem* SimItemAt(SimHost* pHost, tPosition pos) {
  tListItem* pItem = ItemAtOffset(pHost, pos);
  if (pItem == nullptr || AtomicLoad(pItem->This) != pos) return nullptr;
  return pItem;
}

// Removal resets This but leaves posDevice in the record, so a removed device fails this test. The
// caller holds the device-list mutex, which keeps the answer true while it acts on it.
BOOL SimDeviceIsCurrentLocked(SimHost* pHost, const tDevice* pDevice) {
  LONG slot = SimSlotOfDevice(pHost, pDevice);
  if (slot < 0) return FALSE;
  tListItem* pItem = SimSlotItem(pHost, (ULONG)slot);
  tPosition This = AtomicLoad(pItem->This);
  return This != QD_INVALID_POS && This == AtomicLoad(pDevice->posDevice);
}

// Adds an item at the tail of a list whose positions count from pAreaBase. The caller supplies a
// fresh position and keeps other writers out: the count is a separate load and store, so two
// appends at once could lose an update.
void SimListAppend(void* pAreaBase, tList* pList, tListItem* pItem, tPosition pos) {
  tPosition last = AtomicLoad(pList->Last);
  AtomicStore(pItem->Previous, last);
  AtomicStore(pItem->Next, QD_INVALID_POS);
  if (last != QD_INVALID_POS) {
    AtomicStore(reinterpret_cast<tListItem*>(static_cast<BYTE*>(pAreaBase) + (last & POS_OFFSET_MASK))->Next, pos);
  } else {
    // With no last item the list was empty, so the new item becomes the first as well.
    AtomicStore(pList->First, pos);
  }
  AtomicStore(pList->Last, pos);
  // Linked last: a reader that finds the position current sees the whole item.
  AtomicStore(pItem->This, pos);
  AtomicStore(pList->ulItemCount, AtomicLoad(pList->ulItemCount) + 1);
}

// Searches round-robin from the slot after the one filled last. With capacity 4 and ulNextFree 3
// it tries 3, 0, 1, 2, which puts off reusing a slot just freed. It returns null when no slot can
// be taken; with capacity 0 the loop and its modulo are not reached.
tDevice* SimListAddLocked(SimHost* pHost) {
  tList& list = pHost->pDeviceArea->DeviceList;
  ULONG capacity = pHost->config.ulCapacity;
  for (ULONG tried = 0; tried < capacity; ++tried) {
    ULONG slot = (list.ulNextFree + tried) % capacity;
    tListItem* pItem = SimSlotItem(pHost, slot);
    if (AtomicLoad(pItem->This) != QD_INVALID_POS || pHost->slotRemoving[slot]) continue;

    tPosition pos = MakePosition(NewStamp(pHost), SlotOffset(slot));
    tDevice* pDevice = SimItemDevice(pItem);
    // Clears what an earlier occupant left, before the item is linked. The header is left out
    // because SimListAppend writes its fields.
    memset(pDevice, 0, DEVICE_SLOT_SIZE - sizeof(tListItem));
    pDevice->posDevice = pos;

    SimListAppend(pHost->pDeviceArea, &list, pItem, pos);
    list.ulNextFree = (slot + 1) % capacity;
    return pDevice;
  }
  return nullptr;
}

// Unlinks the item by joining its neighbours. A side without a neighbour is an end of the list, so
// First or Last moves instead; removing the sole item sets both to QD_INVALID_POS. The device must
// be in the list: for a free slot this would empty the list ends and lower the count.
void SimListRemoveLocked(SimHost* pHost, tDevice* pDevice) {
  LONG slot = SimSlotOfDevice(pHost, pDevice);
  if (slot < 0) return;
  tList& list = pHost->pDeviceArea->DeviceList;
  tListItem* pItem = SimSlotItem(pHost, (ULONG)slot);
  tPosition previous = AtomicLoad(pItem->Previous);
  tPosition next = AtomicLoad(pItem->Next);
  if (tListItem* pPrevious = ItemAtOffset(pHost, previous)) {
    AtomicStore(pPrevious->Next, next);
  } else {
    AtomicStore(list.First, next);
  }
  if (tListItem* pNext = ItemAtOffset(pHost, next)) {
    AtomicStore(pNext->Previous, previous);
  } else {
    AtomicStore(list.Last, previous);
  }
  AtomicStore(pItem->This, QD_INVALID_POS);
  AtomicStore(pItem->Previous, QD_INVALID_POS);
  AtomicStore(pItem->Next, QD_INVALID_POS);
  AtomicStore(list.ulItemCount, AtomicLoad(list.ulItemCount) - 1);
}

// Reads This without taking the mutex, so the answer can be outdated on return. A free slot gives
// QD_INVALID_POS, just like a pointer that is not a slot.
tPosition SimHostDevicePosition(SimHost* pHost, const tDevice* pDevice) {
  LONG slot = SimSlotOfDevice(pHost, pDevice);
  if (slot < 0) return QD_INVALID_POS;
  return AtomicLoad(SimSlotItem(pHost, (ULONG)slot)->This);
}

// Takes no remove lock. Once the mutex is left another thread can remove the device, so the caller
// must know that it stays.
tDevice* SimHostFindDevice(SimHost* pHost, ULONGLONG DUID) {
  if (pHost == nullptr || !SimEnterDeviceList(pHost)) return nullptr;
  tDevice* pFound = nullptr;
  // The walk ends when a link is QD_INVALID_POS, which SimItemAt turns into null.
  for (tListItem* pItem = SimItemAt(pHost, AtomicLoad(pHost->pDeviceArea->DeviceList.First)); pItem != nullptr;
       pItem = SimItemAt(pHost, AtomicLoad(pItem->Next))) {
    tDevice* pDevice = SimItemDevice(pItem);
    if (pDevice->DUID == DUID) {
      pFound = pDevice;
      break;
    }
  }
  SimLeaveDeviceList(pHost);
  return pFound;
}

// Returns a snapshot in list order. An empty result can also mean that the mutex was not obtained.
// The pointers carry no remove locks.
std::vector<tDevice*> SimHostDevices(SimHost* pHost) {
  std::vector<tDevice*> devices;
  if (pHost == nullptr || !SimEnterDeviceList(pHost)) return devices;
  for (tListItem* pItem = SimItemAt(pHost, AtomicLoad(pHost->pDeviceArea->DeviceList.First)); pItem != nullptr;
       pItem = SimItemAt(pHost, AtomicLoad(pItem->Next)))
    devices.push_back(SimItemDevice(pItem));
  SimLeaveDeviceList(pHost);
  return devices;
}

// Filters the snapshot after the mutex has been left, so the records must stay in place during
// this loop as well.
std::vector<tDevice*> SimHostDevicesOfType(SimHost* pHost, ULONG ulDeviceType) {
  std::vector<tDevice*> found;
  for (tDevice* pDevice : SimHostDevices(pHost))
    if (pDevice->DeviceType == ulDeviceType) found.push_back(pDevice);
  return found;
}

// Reads the count without the mutex: a whole value, but one that can change at once.
ULONG SimHostDeviceCount(SimHost* pHost) {
  if (pHost == nullptr || pHost->pDeviceArea == nullptr) return 0;
  return AtomicLoad(pHost->pDeviceArea->DeviceList.ulItemCount);
}
