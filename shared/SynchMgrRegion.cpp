#include "Debug.h"
#include "SynchMgr.h"

BOOL CriticalRegionEnter(HANDLE hMutex, HANDLE hAbort) {
  DebugTrace(DEBUG_FLAG_SYNCH, "CriticalRegionEnter( %08X, %08X ) - Entry.\n", Low32(hMutex), Low32(hAbort));
  if (hMutex == NULL) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "CriticalRegionEnter - hMutex is NULL.");
    return FALSE;
  }
  DWORD dwStatus = WaitForSingleObject(hMutex, CRITICAL_REGION_LIMIT_MS);
  // WAIT_OBJECT_0 is 0; from here on 1 stands for success, also in the traces.
  if (dwStatus == WAIT_OBJECT_0) dwStatus = 1;
  DWORD dwLastError = GetLastError();
  if (dwStatus == WAIT_FAILED)
    DebugTrace(DEBUG_FLAG_ERROR, "CriticalRegionEnter - WaitForSingleObject failed last error: 0x%X.\n",
               (unsigned)dwLastError);
  // An abandoned mutex is owned by the caller now, so it counts as entered.
  BOOL bStatus = (dwStatus == 1 || dwStatus == WAIT_ABANDONED) ? TRUE : FALSE;
  if (!bStatus && DebugFunctionTraceWanted() && DebugEnterFunction("CriticalRegionEnter"))
    DebugFunctionTrace("Failed to enter critical region, dwStatus=0x%x", (unsigned)dwStatus);
  DebugTrace(DEBUG_FLAG_SYNCH, "CriticalRegionEnter - Exit - bStatus:%d - dwStatus:0x%X.\n", (int)bStatus,
             (unsigned)dwStatus);
  return bStatus;
}

BOOL CriticalRegionLeave(HANDLE hMutex) {
  ASSERT(hMutex != NULL);
  DebugTrace(DEBUG_FLAG_SYNCH, "CriticalRegionLeave( %08X ) - Entry.\n", Low32(hMutex));
  BOOL bStatus = ReleaseMutex(hMutex);
  DebugTrace(DEBUG_FLAG_SYNCH, "CriticalRegionLeave - Exit Status %d (%d).\n", (int)bStatus, (int)GetLastError());
  ASSERT(bStatus);
  return bStatus;
}
