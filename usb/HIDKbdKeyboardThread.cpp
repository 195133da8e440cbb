// The notification thread of a USB keyboard with a registration: key notifications
// on, one key-report read pending at a time, each report decoded under the
// keyboard's remove lock, which is never held while the thread waits.
#include <atomic>
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "ListMgr.h"
#include "SynchMgr.h"

namespace {

constexpr ULONG kLockId = LOCK_HIDKBDKeyboardNotificationThread;
// The helpers report in the thread's name.
constexpr char kThread[] = "HIDKBDKeyboardNotificationThread";

// The thread starts with the record's position; the host's lookup takes the DUID,
// so the position is mapped to its record first, and the record is then taken
// with the remove lock by its DUID (a slot reused in between is not ours).
tDevice* HIDKbdThreadKeyboard(tPosition posDevice) {
  tDevice* pAt = (tDevice*)ListGetAt(g_pDeviceArea, KestrelDeviceList(), posDevice);
  if (pAt == NULL) return NULL;
  tDevice* pKeyboard = g_pDevMgrApi->DeviceGet(UMD_KESTREL, kLockId, AtomicLoad(pAt->DUID));
  if (pKeyboard == NULL || pKeyboard == pAt) return pKeyboard;
  ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
  return NULL;
}

// TRUE when the holder still held hExpected; it holds the invalid value now, and the
// handle is the caller's to close.
bool HIDKbdTakeHandle(HANDLE* phHolder, HANDLE hExpected) {
  return std::atomic_ref<HANDLE>(*phHolder).compare_exchange_strong(hExpected, INVALID_HANDLE_VALUE);
}

BOOL HIDKbdSwitchKeyNotifications(HANDLE hFilter, BYTE ucOn) {
  return KestrelDeviceIoControl(hFilter, KBDFLT_IOCTL_NOTIFICATIONS, &ucOn, sizeof(ucOn));
}

// How the read loop ended.
struct tReadLoopEnd {
  BOOL bReadPending;  // a read is still with the driver
  BOOL bDeviceGone;   // the driver aborted the read: the keyboard went away
  BOOL bLocked;       // the remove lock is held
};

// A read that the driver failed; ERROR_OPERATION_ABORTED means the keyboard is gone.
tReadLoopEnd HIDKbdReadFailed(tReadLoopEnd* pEnd, DWORD dwLastError) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Overlapped IO failed. LastError : %d.\n",
             (int)dwLastError);
  ASSERT_AT(kThread, dwLastError == ERROR_OPERATION_ABORTED);
  pEnd->bDeviceGone = dwLastError == ERROR_OPERATION_ABORTED;
  return *pEnd;
}

tReadLoopEnd HIDKbdReadLoop(tDevice* pKeyboard, HANDLE hRead, HANDLE* hEventList, OVERLAPPED* pOvl,
                            tKeyReport* pReport) {
  tReadLoopEnd end = {FALSE, FALSE, TRUE};
  for (;;) {
    memset(pOvl, 0, sizeof(*pOvl));
    pOvl->hEvent = hEventList[0];
    memset(pReport, 0, sizeof(*pReport));
    pReport->Length = KBDFLT_KEY_REPORT_SIZE;
    DWORD dwReturned = 0;
    BOOL bStatus = DeviceIoControl(hRead, KBDFLT_IOCTL_READ, pReport, KBDFLT_KEY_REPORT_SIZE, pReport,
                                   KBDFLT_KEY_REPORT_SIZE, &dwReturned, pOvl);
    DWORD dwLastError = GetLastError();
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - IO %d. Error %d.\n", bStatus, (int)dwLastError);
    // A removal may abort the read before it is even under way; that is no fault.
    if (bStatus || dwLastError != ERROR_OPERATION_ABORTED)
      (void)VERIFY_AT_TEXT(kThread, (TRUE == bStatus) || ((bStatus == FALSE) && (dwLastError == ERROR_IO_PENDING)),
                           "( TRUE == bStatus ) || (( bStatus == FALSE ) && ( dwLastError == ERROR_IO_PENDING ))");
    if (end.bLocked) {
      ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
      end.bLocked = FALSE;
    }
    if (!bStatus) {
      if (dwLastError == ERROR_OPERATION_ABORTED) return HIDKbdReadFailed(&end, dwLastError);
      if (dwLastError != ERROR_IO_PENDING) {
        DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Unexpected IO Error...\n");
        ASSERT_AT(kThread, FALSE);
        return end;
      }
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Waiting on key...\n");
      DWORD dwWait = WaitForMultipleObjects(2, hEventList, FALSE, INFINITE);
      if (dwWait == WAIT_OBJECT_0) {
        if (!GetOverlappedResult(hRead, pOvl, &dwReturned, TRUE)) return HIDKbdReadFailed(&end, GetLastError());
      } else if (dwWait == WAIT_OBJECT_0 + 1) {
        DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Normal Thread Stop.\n");
        end.bReadPending = TRUE;
        return end;
      } else {
        DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Unexpected WAIT return value. %d.\n",
                   (int)GetLastError());
        ASSERT_AT(kThread, FALSE);
        end.bReadPending = TRUE;
        return end;
      }
    }
    if (AcquireRemoveLock(UMD_KESTREL, kLockId, pKeyboard)) {
      end.bLocked = TRUE;
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Keyboard event dispatch.\n");
      HIDKbdDispatchQccfltrEvent(pKeyboard, pReport);
    } else {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - DEVICE IS BEEING REMOVED.\n");
    }
  }
}

// The driver owns the buffer and the overlapped record until the cancelled read has
// completed; returning earlier would let it write into a dead stack. Only the read's
// own handle is cancelled: the record's handle may belong to a new record by now.
void HIDKbdCancelRead(HANDLE hRead, OVERLAPPED* pOvl) {
  BOOL bStatus = CancelIo(hRead);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - CancelIo %d. LastError %d.\n", bStatus,
             (int)GetLastError());
  ASSERT_AT(kThread, bStatus);
  // Waited for even when the cancel failed: the read may still complete into this stack.
  DWORD dwReturned = 0;
  GetOverlappedResult(hRead, pOvl, &dwReturned, TRUE);
}

}  // namespace

DWORD WINAPI HIDKBDKeyboardNotificationThread(LPVOID pParameter) {
  tPosition posDevice = (tPosition)(ULONG_PTR)pParameter;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Entry (DUID:0x%08X).\n", (ULONG)posDevice);
  ASSERT_MAIN_PROCESS();
  HANDLE hEventList[2] = {CreateEventA(NULL, FALSE, FALSE, NULL), NULL};
  if (!VERIFY_TEXT(hEventList[0] != NULL, "hEventList[0]")) return QD_LOW_RESOURCES;

  tDevice* pKeyboard = HIDKbdThreadKeyboard(posDevice);
  if (pKeyboard == NULL) {
    CleanUpHandle(&hEventList[0]);
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKBDKeyboardNotificationThread - Exit. Failed to get Keyboard (DUID:0x%08X).\n",
               (ULONG)posDevice);
    return 0;
  }
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - '%s'.\n", DebugDeviceName(pKeyboard));
  ASSERT_TEXT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD, "pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD");
  ASSERT_TEXT(IS_UMD_CREATED(pKeyboard, UMD_KESTREL), "IS_UMD_CREATED( pKeyboard, UMD_KESTREL)");
  hEventList[1] = AtomicLoad(pInfo->hStopThreadEvent);
  ASSERT_TEXT(hEventList[1] != NULL, "hEventList[1] != NULL");

  // Everything of this thread's I/O goes to the filter it switched on.
  HANDLE hRead = AtomicLoad(pInfo->hDevice);
  OVERLAPPED ovl;
  tKeyReport report;
  tReadLoopEnd end = {FALSE, FALSE, TRUE};
  BOOL bStatus = HIDKbdSwitchKeyNotifications(hRead, 1);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Register Event Status %d.\n", bStatus);
  if (!bStatus) {
    ASSERT(bStatus);
  } else {
    end = HIDKbdReadLoop(pKeyboard, hRead, hEventList, &ovl, &report);
    if (end.bReadPending) HIDKbdCancelRead(hRead, &ovl);
  }

  // A key that went down must come up again, whatever ended the thread. The record
  // outlives the thread (its clean-up stops the thread first), so the keys are
  // released even while a removal refuses the lock.
  if (!end.bLocked) end.bLocked = AcquireRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
  HIDKbdReleaseHeldKeys(pKeyboard);

  CleanUpHandle(&hEventList[0]);
  if (end.bDeviceGone) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Device Removed. Closing Handle.\n");
    // Taken in one step: a model switch may move the handle to a new record meanwhile,
    // and exactly one of the two may own it.
    if (HIDKbdTakeHandle(&pInfo->hDevice, hRead)) CloseHandle(hRead);
  } else {
    bStatus = HIDKbdSwitchKeyNotifications(hRead, 0);
    ASSERT(bStatus);
  }
  if (end.bLocked) ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKBDKeyboardNotificationThread - Exit.\n");
  return 0;
}
