#include "KestrelThreads.h"

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelModule.h"
#include "SynchMgr.h"

// Filled as the USB routines come in; the receiver's is still to come.
static LPTHREAD_START_ROUTINE g_NotificationRoutines[2] = {HIDKBDKeyboardNotificationThread, NULL};

LPTHREAD_START_ROUTINE KestrelNotificationRoutine(tNotificationRoutineKind kind) {
  return AtomicLoad(g_NotificationRoutines[kind]);
}

void KestrelSetNotificationRoutine(tNotificationRoutineKind kind, LPTHREAD_START_ROUTINE pRoutine) {
  AtomicStore(g_NotificationRoutines[kind], pRoutine);
}

// The module's one PS/2 notification thread serves every PS/2 device; the PS/2 link
// starts and stops it, a device never has a thread of its own.
static bool KestrelUsesSharedPS2Thread(const tDevice* pDevice) { return pDevice->BusType == QD_PS2; }

static LPTHREAD_START_ROUTINE KestrelChooseRoutine(tDevice* pDevice, QDSTATUS* pStatus) {
  if (!VERIFY(pDevice->BusType == QD_USB || pDevice->BusType == QD_PS2)) return NULL;
  if (!VERIFY(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD || pDevice->DeviceType == QD_DEVICETYPE_RECEIVER)) {
    *pStatus = QD_INTERNAL_ERROR;
    return NULL;
  }
  LPTHREAD_START_ROUTINE pRoutine = KestrelNotificationRoutine(
      pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD ? NOTIFICATION_ROUTINE_KEYBOARD : NOTIFICATION_ROUTINE_RECEIVER);
  if (pRoutine == NULL) *pStatus = QD_NOT_IMPLEMENTED;
  return pRoutine;
}

QDSTATUS KestrelStartNotificationThread(tDevice* pDevice) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStartThread - Entry.\n");
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  QDSTATUS status = QD_SUCCESS;
  LPTHREAD_START_ROUTINE pRoutine = NULL;
  if (NotificationThreadIsRunning(pInfo->hNotificationThread)) {
    ASSERT_TEXT(NULL != KSTRDEVINFO(pDevice)->hStopThreadEvent, "NULL != KSTRDEVINFO( pDevice )->hStopThreadEvent");
  } else if (KestrelUsesSharedPS2Thread(pDevice)) {
    ASSERT(g_pKSMain->hPS2KbdNotifThread != NULL);
  } else {
    pRoutine = KestrelChooseRoutine(pDevice, &status);
  }
  if (pRoutine != NULL) {
    // The event exists before the thread, so the routine always finds it.
    pInfo->hStopThreadEvent = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (!VERIFY_TEXT(pInfo->hStopThreadEvent != NULL, "KSTRDEVINFO( pDevice )->hStopThreadEvent != NULL")) {
      status = QD_LOW_RESOURCES;
    } else {
      pInfo->hNotificationThread = CreateThread(NULL, 0, pRoutine, (LPVOID)(ULONG_PTR)pDevice->posDevice, 0, NULL);
      if (!VERIFY_TEXT(pInfo->hNotificationThread != NULL, "KSTRDEVINFO( pDevice )->hNotificationThread != NULL")) {
        CleanUpHandle(&pInfo->hStopThreadEvent);
        status = QD_LOW_RESOURCES;
      }
    }
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStartThread - Exit %08X.\n", (unsigned)status);
  return status;
}

static void KestrelThreadStopReport(tThreadStopStep step, BOOL bStatus, void* pContext) {
  static constexpr const char* kFunction = "KestrelStopNotificationThread";
  tDevice* pDevice = (tDevice*)pContext;
  switch (step) {
    case THREAD_STOP_SIGNAL_FAILED:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - SetEvent(%X) ERROR %X.\n",
                 (ULONG)(ULONG_PTR)KSTRDEVINFO(pDevice)->hStopThreadEvent, (unsigned)GetLastError());
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - DUID:%X - Model:%X.\n", (ULONG)pDevice->DUID,
                 (unsigned)pDevice->Model);
      ASSERT_AT(kFunction, FALSE);
      break;
    case THREAD_STOP_ENDED:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Notification Thread stopped gracefully.\n");
      break;
    case THREAD_STOP_FORCING:
      DebugTrace(DEBUG_FLAG_MODULE,
                 "KestrelStopNotificationThread - Notification Thread refuse to stop. Terminate it.\n");
      break;
    case THREAD_STOP_TERMINATED:
      ASSERT_AT(kFunction, bStatus);
      break;
    case THREAD_STOP_WAITING:
    case THREAD_STOP_NOT_ENDED:
      break;
  }
}

QDSTATUS KestrelStopNotificationThread(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (KestrelUsesSharedPS2Thread(pDevice) || !NotificationThreadIsRunning(pInfo->hNotificationThread)) {
    ASSERT_TEXT(NULL == KSTRDEVINFO(pDevice)->hStopThreadEvent, "NULL == KSTRDEVINFO( pDevice )->hStopThreadEvent");
    return QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Stop event to notification thread.\n");
  StopThreadReporting(pInfo->hNotificationThread, pInfo->hStopThreadEvent, KestrelThreadStopReport, pDevice);
  CleanUpHandle(&pInfo->hNotificationThread);
  CleanUpHandle(&pInfo->hStopThreadEvent);
  return QD_SUCCESS;
}
