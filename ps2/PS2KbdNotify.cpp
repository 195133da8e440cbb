// The PS/2 notification thread: one record read per signal of the driver, handed
// to the dispatcher with the PS/2 devices known at that moment.
#include <cstring>

#include "Debug.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "PS2Kbd.h"

// Sends the register or unregister request for the driver event. One field is both input and
// output buffer, so the unregister at stop and each read in PS2KbdReadOneEvent carry the value the
// driver last handed back, not necessarily the handle CreateLinkObjects stored.
BOOL PS2KbdEventRequest(ULONG ulIoControlCode) {
  tKSMain* pMain = g_pKSMain;
  // Nobody reads the count, but DeviceIoControl requires a place for it when no OVERLAPPED is
  // passed.
  DWORD dwReturned = 0;
  // The driver may hand back another value: that one is used from now on.
  return DeviceIoControl(pMain->hPS2KbdDriver, ulIoControlCode, &pMain->hPS2KbdDriverEvent,
                         sizeof(pMain->hPS2KbdDriverEvent), &pMain->hPS2KbdDriverEvent,
                         sizeof(pMain->hPS2KbdDriverEvent), &dwReturned, NULL);
}

// Runs on the notification thread; its result decides whether that thread enters its wait loop or
// ends at once.
static BOOL PS2KbdRegister(void) {
  BOOL bStatus = PS2KbdEventRequest(IOCTL_PS2_REGISTER_EVENT);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Register to PS/2 keyboard driver status %d.\n",
             (int)bStatus);
  ASSERT(bStatus);
  return bStatus;
}

// Reads a single record and dispatches it on the notification thread, so the next signal is not
// waited for until the handlers have returned. A failed read is only traced, and the thread goes
// on waiting.
static void PS2KbdReadOneEvent(void) {
  tKSMain* pMain = g_pKSMain;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Event triggered.\n");
  tHlprEvent record;
  // Whatever the driver leaves unwritten then reads as zero instead of stack leftovers.
  memset(&record, 0, sizeof(record));
  record.hEvent = pMain->hPS2KbdDriverEvent;
  DWORD dwReturned = 0;
  if (DeviceIoControl(pMain->hPS2KbdDriver, IOCTL_PS2_READ_EVENT, &record, sizeof(record), &record, sizeof(record),
                      &dwReturned, NULL)) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Keyboard Event data received.\n");
    KestrelDispatchPs2KeyboardEvent(&record);
  } else {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Failed to get event data. %d.\n",
               (int)GetLastError());
  }
}

// Registers with the driver, reports that the attempt is over, then serves signals until the stop
// event is set or a wait fails. The exit code is 0 in each case, so it says nothing about why the
// thread ended.
DWORD WINAPI KestrelPS2NotificationThread(LPVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Entry.\n");
  ASSERT_MAIN_PROCESS();
  tKSMain* pMain = g_pKSMain;
  ASSERT_TEXT((pMain->hPS2KbdNotifEvent != NULL) && (pMain->hPS2KbdStopNotifThreadEvent != NULL),
              "( g_pKSMain->hPS2KbdNotifEvent != NULL ) && ( g_pKSMain->hPS2KbdStopNotifThreadEvent != NULL )");
  // The && chain stops at the first missing handle, so the driver is asked to register only when
  // both events exist.
  BOOL bRegistered = pMain->hPS2KbdDriver != NULL && pMain->hPS2KbdNotifEvent != NULL &&
                     pMain->hPS2KbdStopNotifThreadEvent != NULL && PS2KbdRegister();
  // Reported after a failed registration too: WaitForRegistration polls for it, and the starting
  // thread would otherwise sit out its full 10-second limit before sending the information
  // request.
  PS2KbdNoteRegistrationDone();
  if (bRegistered) {
    // The order sets the priority: when both events are signalled, WaitForMultipleObjects returns
    // the lower index, so a pending record is read before the stop is obeyed. Both are auto-reset
    // events, so the wait itself consumes the signal.
    const HANDLE waits[2] = {pMain->hPS2KbdNotifEvent, pMain->hPS2KbdStopNotifThreadEvent};
    for (;;) {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Waiting for key strokes...\n");
      DWORD dwWait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
      if (dwWait == WAIT_OBJECT_0) {
        PS2KbdReadOneEvent();
        continue;
      }
      if (dwWait == WAIT_OBJECT_0 + 1)
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Normal Thread ending.\n");
      else
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Wait Failed. %d.\n", (int)GetLastError());
      break;
    }
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelPS2NotificationThread - Exit.\n");
  return 0;
}

// A device returned from here is held by a remove lock, which the caller must release under the
// same lock id. NULL means nothing was locked and nothing is to be released.
static tDevice* PS2KbdLookUp(ULONGLONG DUID) {
  if (DUID == QD_INVALID_POS || g_pDevMgrApi->DeviceGet == NULL) return NULL;
  return g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_PS2DispatchKeyboardEvent, DUID);
}

void KestrelDispatchPs2KeyboardEvent(tHlprEvent* pHlprEvent) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - Entry.\n");
  ASSERT_MAIN_PROCESS();
  if (!VERIFY(pHlprEvent != NULL)) return;
  // Looked up by DUID, with a remove lock: the record pPS2Device named may have
  // been removed since.
  tDevice* pReceiver = NULL;
  tDevice* pKeyboard = NULL;
  tDevice* pCurrent = PS2KbdLookUp(PS2KbdCurrentDeviceDUID());
  // The current PS/2 device is either a receiver with no keyboard known yet, or a keyboard whose
  // parent is then looked up. In the first case pKeyboard stays NULL, and PS2KbdOnKeyEvent passes
  // keys straight to the system.
  if (pCurrent != NULL && pCurrent->DeviceType == QD_DEVICETYPE_RECEIVER) {
    pReceiver = pCurrent;
  } else if (pCurrent != NULL) {
    ASSERT_TEXT(pCurrent->DeviceType == QD_DEVICETYPE_KEYBOARD,
                "g_pKSMain->pPS2Device->DeviceType == QD_DEVICETYPE_KEYBOARD");
    pKeyboard = pCurrent;
    pReceiver = PS2KbdLookUp(AtomicLoad(pKeyboard->ParentDUID));
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - pRcv:0x%08X - pKbd:0x%08X.\n", Low32(pReceiver),
             Low32(pKeyboard));

  BOOL bInfo = FALSE;
  switch (pHlprEvent->ulEvent) {
    case EV_Key:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - EV_Key.\n");
      PS2KbdOnKeyEvent(pKeyboard, pHlprEvent->Data);
      break;
    case EV_KbdInfo:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - EV_KbdInfo.\n");
      PS2KbdOnKeyboardInfo(pKeyboard, pReceiver, pHlprEvent->Data);
      bInfo = TRUE;
      break;
    // Leaves the switch rather than the function, so the remove locks taken above are still
    // released.
    default:
      ASSERT_TEXT(FALSE, "FALSE");
      break;
  }

  if (pReceiver != NULL) ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2DispatchKeyboardEvent, pReceiver);
  if (pKeyboard != NULL) ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2DispatchKeyboardEvent, pKeyboard);
  // A device the handler replaced goes now that nothing here holds it; the answer
  // is signalled after that, so a waiting command sees the list as it is now.
  PS2KbdRemoveRetiredDevices();
  if (bInfo) {
    HANDLE hInfoReceived = g_pKSMain->hPS2KbdInfoReceived;
    BOOL bStatus = SetEvent(hInfoReceived);
    ASSERT(bStatus);
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - SetEvent(0x%X)=%d.\n", Low32(hInfoReceived),
               (int)bStatus);
  }
  // Reached for key events as well as information records, and only after the locks are released
  // and the answer is signalled.
  PS2KbdQueueDeferredWork();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDispatchPs2KeyboardEvent - Exit.\n");
}
