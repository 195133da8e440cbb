// A driver request with a bounded wait. Every request to the receiver and USB
// keyboard drivers goes through here, so a driver that does not answer holds no
// thread of ours for more than the limit.
#include "KestrelCore.h"

#include <cstring>

#include "Debug.h"
#include "KestrelModule.h"
#include "SynchMgr.h"

BOOL KestrelDeviceIoControl(HANDLE hDriver, ULONG ulIoControlCode, PVOID pBuffer, ULONG ulSize) {
  ASSERT_MAIN_PROCESS();
  bool bOpen = VERIFY(hDriver != INVALID_HANDLE_VALUE);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - Entry.\n");

  BOOL bResult = FALSE;
  DWORD dwError = ERROR_SUCCESS;
  if (bOpen) {
    OVERLAPPED ovl;
    memset(&ovl, 0, sizeof(ovl));
    DWORD dwReturned = 0;
    ovl.hEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    ASSERT(ovl.hEvent);

    BOOL bIssued = DeviceIoControl(hDriver, ulIoControlCode, pBuffer, ulSize, pBuffer, ulSize, &dwReturned, &ovl);
    dwError = GetLastError();
    if (bIssued) {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - Completed. %d - %d - %d.\n", bIssued, (int)dwError,
                 (int)dwReturned);
      bResult = TRUE;
    } else if (dwError == ERROR_IO_PENDING) {
      DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelDeviceIoControl - Waiting...\n");
      if (ovl.hEvent != NULL && WaitForSingleObject(ovl.hEvent, KESTREL_IO_LIMIT_MS) == WAIT_OBJECT_0) {
        bResult = GetOverlappedResult(hDriver, &ovl, &dwReturned, FALSE);
        dwError = GetLastError();
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - Completed. %d - %d - %d.\n", bResult, (int)dwError,
                   (int)dwReturned);
      } else {
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - TIMEOUT - I/O is going to be canceled.\n");
        BOOL bStatus = CancelIo(hDriver);
        ASSERT(bStatus);
        // The driver owns the buffer and the overlapped record until the cancelled
        // request has completed; both belong to our caller and our stack, so we do
        // not return before that, whether or not the cancel was accepted.
        GetOverlappedResult(hDriver, &ovl, &dwReturned, TRUE);
        dwError = GetLastError();
        bResult = FALSE;
      }
    } else if (dwError == ERROR_DEVICE_NOT_CONNECTED) {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - Device removed.\n");
    } else {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelDeviceIoControl - ERROR : d%d (0x%X).\n", (int)dwError, (unsigned)dwError);
    }
    CleanUpHandle(&ovl.hEvent);
  }
  DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelDeviceIoControl - ERROR : d%d (0x%X).\n", (int)dwError, (unsigned)dwError);
  return bResult;
}
