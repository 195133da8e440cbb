#include "ListMgr.h"

#include "Debug.h"

// Bits outside POS_OFFSET_MASK do not affect the address, so different positions can lead to the
// same slot; This tells them apart. The offset is not checked against the size of the area.
PVOID PosToPtr(PVOID pBase, tPosition pos) {
  if (pos == QD_INVALID_POS) return NULL;
  return (BYTE*)pBase + (pos & POS_OFFSET_MASK);
}

static tListItem* ItemAt(PVOID pBase, tPosition pos) { return (tListItem*)PosToPtr(pBase, pos); }
static PVOID DataOf(tListItem* pItem) { return (BYTE*)pItem + sizeof(tListItem); }

tPosition ListGetFirstPosition(const tList* pList) {
  if (!VERIFY(pList != NULL)) return QD_INVALID_POS;
  DebugTrace(DEBUG_FLAG_LIST, "ListGetFirstPosition - %08X.\n", Low32(pList->First));
  return pList->First;
}

// Returns the item at the position and steps past it. With items A and B, the first call returns A
// and leaves B's position, the second returns B and leaves QD_INVALID_POS, the third returns NULL.
// The last item thus comes back with an invalid position: test the pointer, not the position,
// after the call.
PVOID ListGetAtMoveNext(PVOID pBase, const tList* pList, tPosition* pPosition) {
  (void)pList;
  // Each argument is reported on its own, in order, before the walk gives up.
  bool bBase = VERIFY(pBase != NULL);
  if (!VERIFY(pPosition != NULL) || !bBase || *pPosition == QD_INVALID_POS) return NULL;
  tListItem* pItem = ItemAt(pBase, *pPosition);
  ASSERT(pItem->This == *pPosition);
  PVOID pData = DataOf(pItem);
  DebugTrace(DEBUG_FLAG_LIST, "ListGetAtMoveNext - POS:0x%08X (This:0x%08X) -> Ptr:0x%08X (Next:0x%08X).\n",
             Low32(*pPosition), Low32(pItem->This), Low32(pData), Low32(pItem->Next));
  *pPosition = pItem->Next;
  return pData;
}

// Leaves the position on the returned item, as ListGetNext expects. Handing it to
// ListGetAtMoveNext would return the first item a second time.
PVOID ListGetFirst(PVOID pBase, const tList* pList, tPosition* pPosition) {
  bool bBase = VERIFY(pBase != NULL);
  bool bPosition = VERIFY(pPosition != NULL);
  if (!VERIFY(pList != NULL) || !bBase || !bPosition) return NULL;
  DebugTrace(DEBUG_FLAG_LIST, "ListGetFirstPosition - %08X.\n", Low32(pList->First));
  *pPosition = pList->First;
  if (*pPosition == QD_INVALID_POS) {
    DebugTrace(DEBUG_FLAG_LIST, "ListGetFirst - Invalid POS.\n");
    return NULL;
  }
  tListItem* pItem = ItemAt(pBase, *pPosition);
  ASSERT(pItem->This == *pPosition);
  PVOID pData = DataOf(pItem);
  DebugTrace(DEBUG_FLAG_LIST, "ListGetFirst - POS %08X -> @ %08X.\n", Low32(*pPosition), Low32(pData));
  return pData;
}

// Steps first and then returns the item reached, so the item at the incoming position must still
// be intact: its Next is read here. At the end the position becomes invalid, and further calls
// keep returning NULL.
PVOID ListGetNext(PVOID pBase, const tList* pList, tPosition* pPosition) {
  (void)pList;
  // Each argument is reported on its own, in order, before the walk gives up.
  bool bBase = VERIFY(pBase != NULL);
  if (!VERIFY(pPosition != NULL) || !bBase || *pPosition == QD_INVALID_POS) return NULL;
  tListItem* pItem = ItemAt(pBase, *pPosition);
  ASSERT(pItem->This == *pPosition);
  *pPosition = pItem->Next;
  if (*pPosition == QD_INVALID_POS) return NULL;
  tListItem* pNext = ItemAt(pBase, *pPosition);
  ASSERT_TEXT(pNext->This == *pPosition, "pItem->This == *pPosition");
  PVOID pData = DataOf(pNext);
  DebugTrace(DEBUG_FLAG_LIST, "ListGetNext - POS %08X -> @ %08X.\n", Low32(*pPosition), Low32(pData));
  return pData;
}

// Accepts a position kept from earlier, whose item may be gone by now, and answers NULL for it.
// The offset must still lie inside the area, since This is read without a range check.
PVOID ListGetAt(PVOID pBase, const tList* pList, tPosition pos) {
  (void)pList;
  if (!VERIFY(pBase != NULL)) return NULL;
  if (pos == QD_INVALID_POS) {
    DebugTrace(DEBUG_FLAG_LIST, "ListGetAt - Invalid POS.\n");
    return NULL;
  }
  tListItem* pItem = ItemAt(pBase, pos);
  if (pItem->This == pos) {
    PVOID pData = DataOf(pItem);
    DebugTrace(DEBUG_FLAG_LIST, "ListGetAt - POS %08X -> @ %08X.\n", Low32(pos), Low32(pData));
    return pData;
  }
  // Obsolete: removed (free slot) or the slot now holds a newer item.
  if (pItem->This != QD_INVALID_POS) ASSERT(pItem->This == QD_INVALID_POS);
  DebugTrace(DEBUG_FLAG_ERROR, "ListGetAt - Position THIS mismatch %X - %X.\n", Low32(pItem->This), Low32(pos));
  return NULL;
}

BOOL ListAssertPosition(PVOID pBase, tPosition pos) {
  if (pBase == NULL || pos == QD_INVALID_POS) {
    // Fires for a NULL base only; an invalid position is an ordinary FALSE.
    ASSERT(pBase != NULL);
    DebugTrace(DEBUG_FLAG_ERROR, "ListAssertPosition - Base or Position is NULL.\n");
    return FALSE;
  }
  // The whole item header must lie inside the area, or reading it would run past the end.
  LONG lOffset = (LONG)(pos & POS_OFFSET_MASK);
  // The header size is taken off the area size rather than added to the offset, so a very large
  // offset cannot overflow the sum. If the header were 32 bytes and the area 1000, 968 would be
  // the last offset accepted.
  if (lOffset > ((const tShareHeader*)pBase)->lSize - (LONG)sizeof(tListItem)) {
    DebugTrace(DEBUG_FLAG_ERROR, "ListAssertPosition - Position is TOO LARGE.\n");
    return FALSE;
  }
  tListItem* pItem = ItemAt(pBase, pos);
  if (pItem == NULL) {
    DebugTrace(DEBUG_FLAG_ERROR, "ListAssertPosition - Position did not RESOLVE.\n");
    return FALSE;
  }
  if (pItem->This != pos) {
    DebugTrace(DEBUG_FLAG_ERROR, "ListAssertPosition - Position is OBSOLETE.\n");
    return FALSE;
  }
  return TRUE;
}
