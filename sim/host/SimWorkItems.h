// The owner of a work-item list: initialisation, the worker thread that runs the
// queued routines one at a time, and the stop. The list may live in any shared
// area; its FIFO positions are relative to pBase.
#pragma once
#include "KestrelShared.h"

// Grace given to the worker after the stop signal before it is terminated
// (milliseconds of the module's clock).
#define SIM_WORKITEM_STOP_GRACE_MS 5000u

enum SimWorkItemStopResult {
  SIM_WORKITEM_NOT_RUNNING = 0,  // there was no worker
  SIM_WORKITEM_ENDED = 1,        // the worker ended within the grace
  SIM_WORKITEM_TERMINATED = 2,   // the worker ignored the stop and was terminated
};

// Initialises the list inside its area (pList must lie within the first 1 MiB of
// pBase) and starts the worker. FALSE when an object could not be created; the
// list is then left with bRun FALSE and no handles.
BOOL SimWorkItemListStart(tWorkItemList* pList, PVOID pBase);

// bRun cleared first, then the event, then the grace, then termination. Handles
// are closed and cleared. Items still queued are never run.
SimWorkItemStopResult SimWorkItemListStop(tWorkItemList* pList, DWORD dwGraceMs = SIM_WORKITEM_STOP_GRACE_MS);

// Adds an item as a producer does (under the FIFO mutex, keeping one slot empty).
// Returns the new count or -1 when full or the mutex could not be had. The event is
// set on the transition from empty to one item when bSignal is TRUE.
LONG SimWorkItemAdd(tWorkItemList* pList, tWorkItemRoutine pRoutine, PVOID pContext, BOOL bSignal = TRUE);

// Takes the oldest item out under the FIFO mutex; FALSE when the FIFO is empty.
BOOL SimWorkItemTake(tWorkItemList* pList, tWorkItem* pItem);

// Items waiting (read under the FIFO mutex); -1 when the mutex could not be had.
LONG SimWorkItemCount(tWorkItemList* pList);
