#include "KestrelThreads.h"

#include "Debug.h"
#include "KestrelModule.h"
#include "SynchMgr.h"

// Filled as the USB keyboard and receiver routines come in.
static LPTHREAD_START_ROUTINE g_NotificationRoutines[2] = {NULL, NULL};

LPTHREAD_START_ROUTINE KestrelNotificationRoutine(tNotificationRoutineKind kind) {
  return AtomicLoad(g_NotificationRoutines[kind]);
}

void KestrelSetNotificationRoutine(tNotificationRoutineKind kind, LPTHREAD_START_ROUTINE pRoutine) {
  AtomicStore(g_NotificationRoutines[kind], pRoutine);
}

static bool IsRealHandle(HANDLE h) { return h != NULL && h != INVALID_HANDLE_VALUE; }

QDSTATUS KestrelStartNotificationThread(tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStartThread - Entry.\n");
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  QDSTATUS status = QD_SUCCESS;
  LPTHREAD_START_ROUTINE pRoutine = NULL;
  if (IsRealHandle(pInfo->hNotificationThread)) {
    ASSERT_TEXT(NULL != KSTRDEVINFO(pDevice)->hStopThreadEvent, "NULL != KSTRDEVINFO( pDevice )->hStopThreadEvent");
  } else if (pDevice->BusType == QD_PS2) {
    ASSERT(g_pKSMain->hPS2KbdNotifThread != NULL);
  } else if (pDevice->BusType != QD_USB) {
    ASSERT(pDevice->BusType == QD_USB || pDevice->BusType == QD_PS2);
  } else if (pDevice->DeviceType != QD_DEVICETYPE_KEYBOARD && pDevice->DeviceType != QD_DEVICETYPE_RECEIVER) {
    ASSERT(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD || pDevice->DeviceType == QD_DEVICETYPE_RECEIVER);
    status = QD_INTERNAL_ERROR;
  } else {
    pRoutine = KestrelNotificationRoutine(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD
                                              ? NOTIFICATION_ROUTINE_KEYBOARD
                                              : NOTIFICATION_ROUTINE_RECEIVER);
    if (pRoutine == NULL) status = QD_NOT_IMPLEMENTED;
  }
  if (pRoutine != NULL) {
    // The event exists before the thread, so the routine always finds it.
    pInfo->hStopThreadEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (pInfo->hStopThreadEvent == NULL) {
      ASSERT_TEXT(KSTRDEVINFO(pDevice)->hStopThreadEvent != NULL, "KSTRDEVINFO( pDevice )->hStopThreadEvent != NULL");
      status = QD_LOW_RESOURCES;
    } else {
      pInfo->hNotificationThread = CreateThread(NULL, 0, pRoutine, (LPVOID)(ULONG_PTR)pDevice->posDevice, 0, NULL);
      if (pInfo->hNotificationThread == NULL) {
        ASSERT_TEXT(KSTRDEVINFO(pDevice)->hNotificationThread != NULL, "KSTRDEVINFO( pDevice )->hNotificationThread != NULL");
        CleanUpHandle(&pInfo->hStopThreadEvent);
        status = QD_LOW_RESOURCES;
      }
    }
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStartThread - Exit %08X.\n", (unsigned)status);
  return status;
}

QDSTATUS KestrelStopNotificationThread(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (!IsRealHandle(pInfo->hNotificationThread)) {
    ASSERT_TEXT(NULL == KSTRDEVINFO(pDevice)->hStopThreadEvent, "NULL == KSTRDEVINFO( pDevice )->hStopThreadEvent");
    return QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Stop event to notification thread.\n");
  bool bGraceful = false;
  if (!SetEvent(pInfo->hStopThreadEvent)) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - SetEvent(%X) ERROR %X.\n",
               (ULONG)(ULONG_PTR)pInfo->hStopThreadEvent, (unsigned)GetLastError());
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - DUID:%X - Model:%X.\n", (ULONG)pDevice->DUID,
               (unsigned)pDevice->Model);
    ASSERT(FALSE);
  } else if (WaitForSingleObject(pInfo->hNotificationThread, NICE_THREAD_GRACE_MS) == WAIT_OBJECT_0) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Notification Thread stopped gracefully.\n");
    bGraceful = true;
  }
  if (!bGraceful) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Notification Thread refuse to stop. Terminate it.\n");
    BOOL bStatus = TerminateThread(pInfo->hNotificationThread, 0);
    ASSERT(bStatus);
  }
  CleanUpHandle(&pInfo->hNotificationThread);
  CleanUpHandle(&pInfo->hStopThreadEvent);
  return QD_SUCCESS;
}
