#include "Debug.h"
#include "SynchMgr.h"

void CleanUpHandle(HANDLE* phHandle) {
  if (phHandle == NULL) {
    if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle")) DebugFunctionTrace("NULL POINTER ERROR.\n");
    ASSERT(FALSE);
    return;
  }
  HANDLE hHandle = *phHandle;
  if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle"))
    DebugFunctionTrace("CleanUpHandle - CloseHandle(%08X).\n", Low32(hHandle));
  // Neither value can be closed, and the variable keeps the one it had.
  if (hHandle == NULL || hHandle == INVALID_HANDLE_VALUE) return;
  BOOL bStatus = CloseHandle(hHandle);
  DWORD dwLastError = GetLastError();
  if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle"))
    DebugFunctionTrace("Closed handle %08X, status=%d, err=%d", Low32(hHandle), (int)bStatus, (int)dwLastError);
  ASSERT(bStatus);
  // Cleared even after a failed close, so that nobody tries the close again.
  *phHandle = NULL;
}

void CleanUpDriverHandle(HANDLE* phDriver) {
  // The close leaves 0 in the variable, so the driver's own mark has to be written after it.
  CleanUpHandle(phDriver);
  *phDriver = INVALID_HANDLE_VALUE;
}

// TRUE means the thread ended by itself or TerminateThread succeeded; only the reported steps tell
// the two apart. With both waits used up, the call lasts about 10 seconds.
BOOL StopThreadReporting(HANDLE hThread, HANDLE hStopEvent, tThreadStopReport pReport, void* pContext) {
  BOOL bStatus = SetEvent(hStopEvent);
  bool bEnded = false;
  if (!bStatus) {
    pReport(THREAD_STOP_SIGNAL_FAILED, bStatus, pContext);
  } else {
    pReport(THREAD_STOP_WAITING, bStatus, pContext);
    bEnded = WaitForSingleObject(hThread, NICE_THREAD_GRACE_MS) == WAIT_OBJECT_0;
    bStatus = bEnded ? TRUE : FALSE;
    pReport(bEnded ? THREAD_STOP_ENDED : THREAD_STOP_NOT_ENDED, bStatus, pContext);
  }
  if (!bEnded) {
    pReport(THREAD_STOP_FORCING, bStatus, pContext);
    bStatus = TerminateThread(hThread, 0);
    // Termination is asynchronous, and what follows may free what the thread
    // still uses: it is given the grace once more to be gone.
    if (bStatus) WaitForSingleObject(hThread, NICE_THREAD_GRACE_MS);
    pReport(THREAD_STOP_TERMINATED, bStatus, pContext);
  }
  return bStatus;
}

static void NiceThreadStopReport(tThreadStopStep step, BOOL bStatus, void* pContext) {
  HANDLE hThread = pContext;
  switch (step) {
    case THREAD_STOP_WAITING:
      DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Waiting for Thread %X to end.\n", Low32(hThread));
      break;
    case THREAD_STOP_SIGNAL_FAILED:
    case THREAD_STOP_NOT_ENDED:
    case THREAD_STOP_TERMINATED:
      // The first two steps arrive with FALSE, so the assertion always fires for them; after a
      // termination it fires only if that failed.
      ASSERT_AT("StopNiceThread", TRUE == bStatus);
      break;
    case THREAD_STOP_FORCING:
      DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Thread %X did not stop. Forcing Termination.\n",
                 Low32(hThread));
      break;
    case THREAD_STOP_ENDED:
      break;
  }
}

BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent) {
  ASSERT(NULL != hThread);
  ASSERT(NULL != hStopEvent);
  DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Entry.\n");
  BOOL bStatus = StopThreadReporting(hThread, hStopEvent, NiceThreadStopReport, hThread);
  DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Exit - %d.\n", (int)bStatus);
  return bStatus;
}
