#include "Debug.h"
#include "SynchMgr.h"

static inline ULONG Low32(const void* p) { return (ULONG)(ULONG_PTR)p; }

void CleanUpHandle(HANDLE* phHandle) {
  if (phHandle == NULL) {
    if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle")) DebugFunctionTrace("NULL POINTER ERROR.\n");
    ASSERT(FALSE);
    return;
  }
  HANDLE hHandle = *phHandle;
  if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle"))
    DebugFunctionTrace("CleanUpHandle - CloseHandle(%08X).\n", Low32(hHandle));
  if (hHandle == NULL || hHandle == INVALID_HANDLE_VALUE) return;
  BOOL bStatus = CloseHandle(hHandle);
  DWORD dwLastError = GetLastError();
  if (DebugFunctionTraceWanted() && DebugEnterFunction("CleanUpHandle"))
    DebugFunctionTrace("Closed handle %08X, status=%d, err=%d", Low32(hHandle), (int)bStatus, (int)dwLastError);
  ASSERT(bStatus);
  // Cleared even after a failed close, so that nobody tries the close again.
  *phHandle = NULL;
}

BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent) {
  ASSERT(NULL != hThread);
  ASSERT(NULL != hStopEvent);
  DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Entry.\n");
  BOOL bStatus = SetEvent(hStopEvent);
  bool bEnded = false;
  if (bStatus) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Waiting for Thread %X to end.\n", Low32(hThread));
    bEnded = WaitForSingleObject(hThread, NICE_THREAD_GRACE_MS) == WAIT_OBJECT_0;
    bStatus = bEnded ? TRUE : FALSE;
  }
  ASSERT(TRUE == bStatus);
  if (!bEnded) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Thread %X did not stop. Forcing Termination.\n",
               Low32(hThread));
    bStatus = TerminateThread(hThread, 0);
    ASSERT(TRUE == bStatus);
  }
  DebugTrace(DEBUG_FLAG_PLATFORM, "StopNiceThread - Exit - %d.\n", (int)bStatus);
  return bStatus;
}
