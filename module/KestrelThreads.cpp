#include "KestrelThreads.h"

#include <atomic>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelModule.h"
#include "SynchMgr.h"

// The notification-thread routines of USB keyboards and receivers.
static LPTHREAD_START_ROUTINE g_NotificationRoutines[2] = {HIDKBDKeyboardNotificationThread,
                                                           HIDKbdReceiverNotificationThread};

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

// Each notification thread knows its own stop event, so that a stop asked for on
// the thread itself (a client withdrawing inside an event it dispatches) is told
// apart from a stop by anyone else. The table is the module's own, not thread-local
// storage, which the runtime would keep per thread after the library is freed.
static constexpr ULONG kOwnStopEventsMax = 512;
struct tOwnStopEvent {
  DWORD dwThreadId;  // 0: a free entry
  HANDLE hStopEvent;
};
static tOwnStopEvent s_ownStopEvents[kOwnStopEventsMax];

static void KestrelNoteOwnStopEvent(HANDLE hStopEvent) {
  DWORD dwSelf = GetCurrentThreadId();
  for (tOwnStopEvent& entry : s_ownStopEvents) {
    // An entry of an ended thread whose id the system gave to this one is taken over.
    DWORD dwExpected = AtomicLoad(entry.dwThreadId);
    if (dwExpected != 0 && dwExpected != dwSelf) continue;
    if (dwExpected == 0 && !std::atomic_ref<DWORD>(entry.dwThreadId).compare_exchange_strong(dwExpected, dwSelf))
      continue;
    AtomicStore(entry.hStopEvent, hStopEvent);
    return;
  }
  DebugError("KestrelNotificationThreadStart - No room to note the stop event of thread %d.\n", (int)dwSelf);
}

static void KestrelForgetOwnStopEvent(DWORD dwThreadId, HANDLE hStopEvent) {
  for (tOwnStopEvent& entry : s_ownStopEvents) {
    if (AtomicLoad(entry.hStopEvent) != hStopEvent || (dwThreadId != 0 && AtomicLoad(entry.dwThreadId) != dwThreadId))
      continue;
    AtomicStore(entry.hStopEvent, (HANDLE)NULL);
    AtomicStore(entry.dwThreadId, (DWORD)0);
  }
}

HANDLE KestrelCallingThreadStopEvent(void) {
  DWORD dwSelf = GetCurrentThreadId();
  for (const tOwnStopEvent& entry : s_ownStopEvents)
    if (AtomicLoad(entry.dwThreadId) == dwSelf) return AtomicLoad(entry.hStopEvent);
  return NULL;
}

struct tNotificationStart {
  LPTHREAD_START_ROUTINE pRoutine;
  LPVOID pParameter;
  HANDLE hStopEvent;
};

static DWORD WINAPI KestrelNotificationThreadStart(LPVOID pContext) {
  tNotificationStart start = *(tNotificationStart*)pContext;
  HeapFree(GetProcessHeap(), 0, pContext);
  KestrelNoteOwnStopEvent(start.hStopEvent);
  DWORD dwExit = start.pRoutine(start.pParameter);
  KestrelForgetOwnStopEvent(GetCurrentThreadId(), start.hStopEvent);
  return dwExit;
}

static HANDLE KestrelCreateNotificationThread(LPTHREAD_START_ROUTINE pRoutine, tDevice* pDevice) {
  tNotificationStart* pStart = (tNotificationStart*)HeapAlloc(GetProcessHeap(), 0, sizeof(tNotificationStart));
  if (pStart == NULL) return NULL;
  *pStart = {pRoutine, (LPVOID)(ULONG_PTR)pDevice->posDevice, KSTRDEVINFO(pDevice)->hStopThreadEvent};
  HANDLE hThread = CreateThread(NULL, 0, KestrelNotificationThreadStart, pStart, 0, NULL);
  if (hThread == NULL) HeapFree(GetProcessHeap(), 0, pStart);
  return hThread;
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
      pInfo->hNotificationThread = KestrelCreateNotificationThread(pRoutine, pDevice);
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
      if (pDevice != NULL) {
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - SetEvent(%X) ERROR %X.\n",
                   (ULONG)(ULONG_PTR)KSTRDEVINFO(pDevice)->hStopThreadEvent, (unsigned)GetLastError());
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - DUID:%X - Model:%X.\n",
                   (ULONG)pDevice->DUID, (unsigned)pDevice->Model);
      }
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

BOOL KestrelStopThreadHandles(HANDLE hThread, HANDLE hStopEvent, tDevice* pDevice) {
  BOOL bStopped = StopThreadReporting(hThread, hStopEvent, KestrelThreadStopReport, pDevice);
  // A thread that had to be terminated never forgot its stop event itself.
  if (hStopEvent != NULL) KestrelForgetOwnStopEvent(0, hStopEvent);
  return bStopped;
}

// The thread cannot wait for itself: it is told to stop and ends when the dispatch
// it is in returns; its handles are parked for the next stop or cleanup.
static void KestrelStopCallingThread(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Stopping the calling thread itself.\n");
  if (!SetEvent(pInfo->hStopThreadEvent)) KestrelThreadStopReport(THREAD_STOP_SIGNAL_FAILED, FALSE, pDevice);
  if (VERIFY(KestrelParkStoppingThread(pDevice->DUID, pInfo->hNotificationThread, pInfo->hStopThreadEvent))) {
    pInfo->hStopThreadEvent = NULL;
  } else {
    // No room to park: the thread handle goes now, the stop event stays open for
    // the thread that still waits on it.
    pInfo->hStopThreadEvent = NULL;
    CleanUpHandle(&pInfo->hNotificationThread);
  }
  pInfo->hNotificationThread = NULL;
}

QDSTATUS KestrelStopNotificationThread(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  KestrelFinishStoppingThreads(pDevice);
  if (KestrelUsesSharedPS2Thread(pDevice) || !NotificationThreadIsRunning(pInfo->hNotificationThread)) {
    ASSERT_TEXT(NULL == KSTRDEVINFO(pDevice)->hStopThreadEvent, "NULL == KSTRDEVINFO( pDevice )->hStopThreadEvent");
    return QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelStopNotificationThread - Stop event to notification thread.\n");
  if (pInfo->hStopThreadEvent != NULL && pInfo->hStopThreadEvent == KestrelCallingThreadStopEvent()) {
    KestrelStopCallingThread(pDevice);
    return QD_SUCCESS;
  }
  KestrelStopThreadHandles(pInfo->hNotificationThread, pInfo->hStopThreadEvent, pDevice);
  CleanUpHandle(&pInfo->hNotificationThread);
  CleanUpHandle(&pInfo->hStopThreadEvent);
  return QD_SUCCESS;
}
