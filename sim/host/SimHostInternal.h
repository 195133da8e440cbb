// Helpers shared by the host's own units. Not for the plug-ins: they use SimHost.h.
#pragma once
#include "SimHost.h"

// The mutexes are entered with the module's own limit; an abandoned mutex is owned.
#define SIM_MUTEX_LIMIT_MS 10000u

BOOL SimEnterMutex(HANDLE hMutex);
void SimLeaveMutex(HANDLE hMutex);
inline BOOL SimEnterDeviceList(SimHost* pHost) { return SimEnterMutex(pHost->pGbl->hMutexDeviceList); }
inline void SimLeaveDeviceList(SimHost* pHost) { SimLeaveMutex(pHost->pGbl->hMutexDeviceList); }

// Shared areas.
BOOL SimAreasCreate(SimHost* pHost);
void SimAreasFree(SimHost* pHost);

// Device list (callers hold the device-list mutex).
tListItem* SimSlotItem(SimHost* pHost, ULONG ulSlot);
// Slot index of a record, or -1 when the pointer is not the data of a slot.
LONG SimSlotOfDevice(SimHost* pHost, const tDevice* pDevice);
tDevice* SimItemDevice(tListItem* pItem);
// The item at a position when the position is current, else NULL.
tListItem* SimItemAt(SimHost* pHost, tPosition pos);
// Takes a free slot, gives it a new stamp and links it last; NULL when full.
tDevice* SimListAddLocked(SimHost* pHost);
// Unlinks a current item; its slot becomes free (This = QD_INVALID_POS).
void SimListRemoveLocked(SimHost* pHost, tDevice* pDevice);
BOOL SimDeviceIsCurrentLocked(SimHost* pHost, const tDevice* pDevice);

// Remove locks.
// Marks the removal pending on every entry, then waits for all holders to let go
// (at most the host's limit). FALSE when a lock leaked: the marks are taken back.
BOOL SimRemovalBegin(SimHost* pHost, tDevice* pDevice);
void SimRemovalClearMarks(SimHost* pHost, tDevice* pDevice);
