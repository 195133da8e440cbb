// Walking the host's shared lists by position. Positions hold an offset from the
// area start plus a stamp, so a reused slot is told apart from its former occupant.
#pragma once
#include "KestrelShared.h"

tPosition ListGetFirstPosition(const tList* pList);
PVOID ListGetAtMoveNext(PVOID pBase, const tList* pList, tPosition* pPosition);
PVOID ListGetFirst(PVOID pBase, const tList* pList, tPosition* pPosition);
PVOID ListGetNext(PVOID pBase, const tList* pList, tPosition* pPosition);
PVOID ListGetAt(PVOID pBase, const tList* pList, tPosition pos);
BOOL ListAssertPosition(PVOID pBase, tPosition pos);
// The inverse of MakePosition (KestrelShared.h): the item's address in its area.
PVOID PosToPtr(PVOID pBase, tPosition pos);
