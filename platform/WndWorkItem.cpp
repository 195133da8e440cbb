#include "WndWorkItem.h"

#include "Debug.h"
#include "FifoMgr.h"

BOOL WndQueueWorkItem(tWorkItemList* pWList, tWorkItemRoutine WorkItemRoutine, PVOID pContext) {
  if (WorkItemRoutine == NULL) {
    ASSERT(FALSE);
    return FALSE;
  }
  // While the owner stops the list (or has not started it) nothing is queued.
  if (AtomicLoad(pWList->bRun) != TRUE) return TRUE;
  tWorkItem item = {WorkItemRoutine, pContext};
  LONG lCount = FifoAdd(pWList->pBase, &pWList->Fifo, &item, pWList->hMutex);
  if (lCount == 1) {
    // The worker drains the whole FIFO after every wake-up, so only the first item wakes it.
    BOOL bStatus = SetEvent(pWList->hEvent);
    ASSERT(bStatus == TRUE);
  } else if (lCount < 0) {
    DebugError("WndQueueWorkItem - Work item %08X dropped.\n", (ULONG)(ULONG_PTR)WorkItemRoutine);
  }
  return TRUE;
}
