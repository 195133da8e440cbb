// A small shared area built by hand: list items and FIFOs at known offsets, so the
// module's walks can be checked against the format without a host.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Debug.h"
#include "KestrelShared.h"
#include "TestSupport.h"

// Every line processed, function traces included. The first processed line reads
// the display flags (none here, which turns function traces off), so one line goes
// out before function traces are switched on.
class TraceAll {
 public:
  TraceAll() : saved_(AtomicLoad(g_dwDebugLevel)), savedFunctionTrace_(AtomicLoad(g_bFunctionTrace)) {
    AtomicStore(g_dwDebugLevel, 0xFFFFFFFFu);
    DebugTrace(DEBUG_FLAG_MODULE, "TraceAll - Entry.\n");
    AtomicStore(g_bFunctionTrace, TRUE);
  }
  ~TraceAll() {
    AtomicStore(g_dwDebugLevel, saved_);
    AtomicStore(g_bFunctionTrace, savedFunctionTrace_);
  }

 private:
  DWORD saved_;
  BOOL savedFunctionTrace_;
};

struct TestArea {
  static constexpr ULONG kSize = 0x10000;
  static constexpr ULONG kListOffset = 0x40;
  static constexpr ULONG kFirstItem = 0x100;
  static constexpr ULONG kItemSize = 0x40;

  std::vector<BYTE> bytes = std::vector<BYTE>(kSize, 0);
  ULONG stamp = 1;

  BYTE* base() { return bytes.data(); }
  tList* list() { return (tList*)(base() + kListOffset); }
  tListItem* item(ULONG slot) { return (tListItem*)(base() + kFirstItem + slot * kItemSize); }
  PVOID data(ULONG slot) { return (BYTE*)item(slot) + sizeof(tListItem); }

  TestArea() {
    ((tShareHeader*)base())->lSize = (LONG)kSize;
    list()->First = list()->Last = QD_INVALID_POS;
    for (ULONG slot = 0; slot < 16; ++slot) item(slot)->This = QD_INVALID_POS;
  }

  tPosition NewPosition(ULONG slot) {
    return MakePosition(stamp++, kFirstItem + slot * kItemSize);
  }

  // Appends a new occupant of `slot` at the end of the list.
  tPosition Append(ULONG slot) {
    tPosition pos = NewPosition(slot);
    tListItem* pItem = item(slot);
    pItem->This = pos;
    pItem->Next = QD_INVALID_POS;
    pItem->Previous = list()->Last;
    if (list()->Last == QD_INVALID_POS)
      list()->First = pos;
    else
      ((tListItem*)(base() + (list()->Last & POS_OFFSET_MASK)))->Next = pos;
    list()->Last = pos;
    list()->ulItemCount++;
    return pos;
  }

  // Unlinks the item at `slot` and frees the slot.
  void Remove(ULONG slot) {
    tListItem* pItem = item(slot);
    auto at = [&](tPosition p) { return (tListItem*)(base() + (p & POS_OFFSET_MASK)); };
    if (pItem->Previous == QD_INVALID_POS)
      list()->First = pItem->Next;
    else
      at(pItem->Previous)->Next = pItem->Next;
    if (pItem->Next == QD_INVALID_POS)
      list()->Last = pItem->Previous;
    else
      at(pItem->Next)->Previous = pItem->Previous;
    pItem->This = QD_INVALID_POS;
    list()->ulItemCount--;
  }
};
