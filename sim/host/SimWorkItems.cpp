// The work-item list owner. Producers signal the event only when the FIFO goes
// from empty to one item, so the worker must drain the FIFO completely after every
// wake-up; otherwise an item queued while a routine runs would wait forever.
#include "SimWorkItems.h"

#include <cstring>

#include "KestrelAtomic.h"

namespace {

constexpr DWORD kFifoMutexLimitMs = 10000;

// Empty ends the worker's drain, while NoMutex makes it try again, so the two must stay apart.
enum class TakeResult { Item, Empty, NoMutex };

// The caller holds the FIFO mutex and passes an index below ulMax. With 16-byte elements, index 3
// lies 48 bytes past the storage offset.
BYTE* SlotAddress(tWorkItemList* pList, LONG lIndex) {
  const tFifo& fifo = pList->Fifo;
  BYTE* pBase = static_cast<BYTE*>(pList->pBase);
  return pBase + (fifo.posStorage & POS_OFFSET_MASK) + (ULONGLONG)lIndex * fifo.ulElementSize;
}

// The indices wrap at ulMax, so the difference can be negative: ulMax 10, lIn 2, lOut 8 gives -6,
// then 4 items. Equal indices mean empty, which is why SimWorkItemAdd leaves one slot unused.
LONG CountLocked(const tFifo& fifo) {
  LONG count = AtomicLoad(fifo.lIn) - AtomicLoad(fifo.lOut);
  if (count < 0) count += (LONG)fifo.ulMax;
  return count;
}

// Fails on a stopped list, whose handle is NULL, and after the time limit. Only a TRUE answer may
// be paired with LeaveFifo.
BOOL EnterFifo(tWorkItemList* pList) {
  HANDLE hMutex = AtomicLoad(pList->hMutex);
  if (hMutex == NULL) return FALSE;
  DWORD wait = WaitForSingleObject(hMutex, kFifoMutexLimitMs);
  // A producer that ended while holding the mutex leaves it abandoned: it is ours now.
  return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void LeaveFifo(tWorkItemList* pList) { ReleaseMutex(AtomicLoad(pList->hMutex)); }

TakeResult Take(tWorkItemList* pList, tWorkItem* pItem) {
  if (!EnterFifo(pList)) return TakeResult::NoMutex;
  tFifo& fifo = pList->Fifo;
  TakeResult result = TakeResult::Empty;
  if (CountLocked(fifo) > 0) {
    LONG out = AtomicLoad(fifo.lOut);
    // The item is copied out before lOut moves on, because a producer may reuse the slot once the
    // mutex is free.
    memcpy(pItem, SlotAddress(pList, out), sizeof(*pItem));
    AtomicStore(fifo.lOut, (out + 1) % (LONG)fifo.ulMax);
    result = TakeResult::Item;
  }
  LeaveFifo(pList);
  return result;
}

bool Running(const tWorkItemList* pList) { return AtomicLoad(pList->bRun) == TRUE; }

DWORD WINAPI WorkerThread(LPVOID pParameter) {
  tWorkItemList* pList = static_cast<tWorkItemList*>(pParameter);
  for (;;) {
    // The event resets itself on wake-up. A signal that arrives during a drain stays set and costs
    // at most one more round that finds the FIFO empty.
    if (WaitForSingleObject(AtomicLoad(pList->hEvent), INFINITE) == WAIT_FAILED) return 1;
    // The run mark is read again before each item, so a stop leaves the items still queued
    // unexecuted.
    while (Running(pList)) {
      tWorkItem item;
      TakeResult taken = Take(pList, &item);
      if (taken == TakeResult::Empty) break;
      if (taken == TakeResult::NoMutex) continue;  // a producer holds it for long: try again
      // No lock is held while the routine runs, so it may queue more work.
      if (item.WorkItemRoutine != nullptr) item.WorkItemRoutine(item.pContext);
    }
    if (!Running(pList)) return 0;
  }
}

void CloseAndClear(HANDLE& handle) {
  HANDLE value = AtomicLoad(handle);
  if (value != NULL) CloseHandle(value);
  AtomicStore(handle, (HANDLE)NULL);
}

}  // namespace

BOOL SimWorkItemListStart(tWorkItemList* pList, PVOID pBase) {
  if (pList == nullptr || pBase == nullptr) return FALSE;
  // A list that runs keeps its worker; starting it again would lose the thread.
  if (AtomicLoad(pList->hThread) != NULL) return FALSE;
  // The whole storage must lie within the offset mask, or SlotAddress would cut the offset short.
  ULONGLONG storageOffset = (ULONGLONG)(reinterpret_cast<BYTE*>(pList->Storage) - static_cast<BYTE*>(pBase));
  if (storageOffset + sizeof(pList->Storage) > POS_OFFSET_MASK + 1) return FALSE;

  // This also zeroes both indices and all handles, which is why the check for a running worker has
  // to come first.
  memset(pList, 0, sizeof(*pList));
  pList->pBase = pBase;
  pList->Fifo.posStorage = storageOffset;
  pList->Fifo.ulElementSize = sizeof(tWorkItem);
  pList->Fifo.ulStorageSize = WORKITEM_STORAGE_SIZE;
  pList->Fifo.ulMax = WORKITEM_STORAGE_SIZE / sizeof(tWorkItem);
  pList->hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
  pList->hMutex = CreateMutexA(NULL, FALSE, NULL);
  if (pList->hEvent == NULL || pList->hMutex == NULL) {
    CloseAndClear(pList->hEvent);
    CloseAndClear(pList->hMutex);
    return FALSE;
  }
  // Set before the thread exists: a worker woken while the mark is still FALSE would return at
  // once.
  AtomicStore(pList->bRun, TRUE);
  DWORD threadId = 0;
  HANDLE hThread = CreateThread(NULL, 0, WorkerThread, pList, 0, &threadId);
  if (hThread == NULL) {
    AtomicStore(pList->bRun, FALSE);
    CloseAndClear(pList->hEvent);
    CloseAndClear(pList->hMutex);
    return FALSE;
  }
  AtomicStore(pList->hThread, hThread);
  AtomicStore(pList->ulThreadId, threadId);
  return TRUE;
}

SimWorkItemStopResult SimWorkItemListStop(tWorkItemList* pList, DWORD dwGraceMs) {
  if (pList == nullptr) return SIM_WORKITEM_NOT_RUNNING;
  // The mark must fall before the event is signalled; otherwise the worker could wake, still see
  // TRUE and go back to waiting. A routine of this list must not call this, as it would wait for
  // its own thread.
  AtomicStore(pList->bRun, FALSE);
  HANDLE hThread = AtomicLoad(pList->hThread);
  SimWorkItemStopResult result = SIM_WORKITEM_NOT_RUNNING;
  if (hThread != NULL) {
    HANDLE hEvent = AtomicLoad(pList->hEvent);
    if (hEvent != NULL) SetEvent(hEvent);
    if (WaitForSingleObject(hThread, dwGraceMs) == WAIT_OBJECT_0) {
      result = SIM_WORKITEM_ENDED;
    } else {
      TerminateThread(hThread, 0);
      result = SIM_WORKITEM_TERMINATED;
    }
  }
  // The handles are closed only now because the worker waits on the event and uses the mutex until
  // it ends.
  CloseAndClear(pList->hThread);
  CloseAndClear(pList->hEvent);
  CloseAndClear(pList->hMutex);
  AtomicStore(pList->ulThreadId, 0u);
  return result;
}

// Returns the number of items including the new one, or -1 when the list is NULL, its mutex cannot
// be had or the FIFO is full. With ulMax 8, the eighth item is refused.
LONG SimWorkItemAdd(tWorkItemList* pList, tWorkItemRoutine pRoutine, PVOID pContext, BOOL bSignal) {
  if (pList == nullptr || !EnterFifo(pList)) return -1;
  tFifo& fifo = pList->Fifo;
  LONG count = CountLocked(fifo);
  LONG result = -1;
  if (count < (LONG)fifo.ulMax - 1) {
    tWorkItem item{pRoutine, pContext};
    LONG in = AtomicLoad(fifo.lIn);
    memcpy(SlotAddress(pList, in), &item, sizeof(item));
    AtomicStore(fifo.lIn, (in + 1) % (LONG)fifo.ulMax);
    result = count + 1;
  }
  LeaveFifo(pList);
  // Signalled after the mutex is released, so the worker does not wake just to block on it. If the
  // first item goes in with bSignal FALSE, later ones return 2 or more and do not signal either.
  if (result == 1 && bSignal) SetEvent(AtomicLoad(pList->hEvent));
  return result;
}

// FALSE covers both an empty FIFO and a mutex that could not be had. An item taken here is gone
// for the worker.
BOOL SimWorkItemTake(tWorkItemList* pList, tWorkItem* pItem) {
  if (pList == nullptr || pItem == nullptr) return FALSE;
  return Take(pList, pItem) == TakeResult::Item;
}

LONG SimWorkItemCount(tWorkItemList* pList) {
  if (pList == nullptr || !EnterFifo(pList)) return -1;
  LONG count = CountLocked(pList->Fifo);
  LeaveFifo(pList);
  return count;
}
