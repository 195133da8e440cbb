// The link to the i8042 keyboard filter driver: one handle, one notification
// thread, the answer events and the command mutex, per process.
#include "Debug.h"
#include "KestrelTurn.h"
#include "SynchMgr.h"
#include "WndWorkItem.h"
#include "PS2Kbd.h"

// Start and stop run on different threads (the work-item thread, the callers of
// connect, disconnect and exit) and each takes about a second: they take turns.
static LONG s_lLinkBusy = 0;
// TRUE from a queued start until the next stop.
static LONG s_lStartWanted = FALSE;
// The command channel: open while the link's handles may be used, and the count
// of those using them.
static LONG s_lChannelOpen = FALSE;
static LONG s_lChannelUsers = 0;
// Set by the notification thread once its registration was answered.
static LONG s_lRegistrationDone = FALSE;

static constexpr DWORD kTurnPollMs = 10;
// Longer than any command can take: the command mutex's limit and one command.
static constexpr DWORD kChannelDrainLimitMs = CRITICAL_REGION_LIMIT_MS + 2000;
static constexpr DWORD kRegistrationLimitMs = 10000;

static LONG ReadShared(LONG* pValue) { return InterlockedCompareExchange(pValue, 0, 0); }

BOOL PS2KbdChannelEnter(void) {
  InterlockedIncrement(&s_lChannelUsers);
  if (ReadShared(&s_lChannelOpen)) return TRUE;
  InterlockedDecrement(&s_lChannelUsers);
  return FALSE;
}

void PS2KbdChannelLeave(void) { InterlockedDecrement(&s_lChannelUsers); }

BOOL PS2KbdLinkOpen(void) { return ReadShared(&s_lChannelOpen) ? TRUE : FALSE; }

static void ChannelOpen(void) { InterlockedExchange(&s_lChannelOpen, TRUE); }

void PS2KbdNoteRegistrationDone(void) { InterlockedExchange(&s_lRegistrationDone, TRUE); }

// A record that comes before the registration is never signalled, so the
// information request waits for the thread to have registered (or given up).
static void WaitForRegistration(void) {
  DWORD dwStart = GetTickCount();
  do {
    Sleep(PS2_PAUSE_BEFORE_INFO_REQUEST_MS);
  } while (!ReadShared(&s_lRegistrationDone) && GetTickCount() - dwStart < kRegistrationLimitMs);
}

// Closes the channel to new users and waits for those inside to leave; FALSE
// when one is still inside at the limit.
static BOOL ChannelCloseAndDrain(void) {
  InterlockedExchange(&s_lChannelOpen, FALSE);
  DWORD dwStart = GetTickCount();
  while (ReadShared(&s_lChannelUsers) != 0) {
    if (GetTickCount() - dwStart >= kChannelDrainLimitMs) return FALSE;
    Sleep(kTurnPollMs);
  }
  return TRUE;
}

static HANDLE CreateAutoResetEvent(void) { return CreateEventA(NULL, FALSE, FALSE, NULL); }

static void CreateLinkObjects(void) {
  tKSMain* pMain = g_pKSMain;
  pMain->hPS2KbdStopNotifThreadEvent = CreateAutoResetEvent();
  ASSERT_TEXT(pMain->hPS2KbdStopNotifThreadEvent, "g_pKSMain->hPS2KbdStopNotifThreadEvent");
  pMain->hPS2KbdNotifEvent = CreateAutoResetEvent();
  ASSERT_TEXT(pMain->hPS2KbdNotifEvent, "g_pKSMain->hPS2KbdNotifEvent");
  pMain->hPS2KbdDriverEvent = (ULONGLONG)(ULONG_PTR)pMain->hPS2KbdNotifEvent;
  pMain->hPS2KbdInfoReceived = CreateAutoResetEvent();
  ASSERT_TEXT(pMain->hPS2KbdInfoReceived, "g_pKSMain->hPS2KbdInfoReceived");
  pMain->hPS2DataReceived = CreateAutoResetEvent();
  ASSERT_TEXT(pMain->hPS2DataReceived, "g_pKSMain->hPS2DataReceived");
  pMain->hPS2CmdMutex = CreateMutexA(NULL, FALSE, NULL);
  ASSERT_TEXT(pMain->hPS2CmdMutex, "g_pKSMain->hPS2CmdMutex");
}

// The order of the stop: the answer events, the thread's own objects, the mutex.
static void CloseLinkObjects(BOOL bWithThread) {
  tKSMain* pMain = g_pKSMain;
  CleanUpHandle(&pMain->hPS2KbdInfoReceived);
  CleanUpHandle(&pMain->hPS2DataReceived);
  CleanUpHandle(&pMain->hPS2KbdStopNotifThreadEvent);
  CleanUpHandle(&pMain->hPS2KbdNotifEvent);
  if (bWithThread) CleanUpHandle(&pMain->hPS2KbdNotifThread);
  CleanUpHandle(&pMain->hPS2CmdMutex);
}

// A command still inside at the limit keeps its own copies of the handles: they
// are left open for it rather than closed under it.
static void AbandonLinkObjects(void) {
  tKSMain* pMain = g_pKSMain;
  DebugError("PS2KbdStop - A PS/2 command did not end; its handles are left open.\n");
  pMain->hPS2KbdInfoReceived = NULL;
  pMain->hPS2DataReceived = NULL;
  pMain->hPS2CmdMutex = NULL;
  CleanUpHandle(&pMain->hPS2KbdStopNotifThreadEvent);
  CleanUpHandle(&pMain->hPS2KbdNotifEvent);
  CleanUpHandle(&pMain->hPS2KbdNotifThread);
}

static BOOL PS2KbdStartThreadLocked(void) {
  tKSMain* pMain = g_pKSMain;
  if (pMain->hPS2KbdDriver != INVALID_HANDLE_VALUE) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Already Started.\n");
    ASSERT_TEXT(pMain->hPS2KbdStopNotifThreadEvent != NULL, "g_pKSMain->hPS2KbdStopNotifThreadEvent != NULL");
    return TRUE;
  }
  // Synchronous: every request of this driver completes at once.
  pMain->hPS2KbdDriver = CreateFileA(PS2_DRIVER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     NULL, OPEN_EXISTING, 0, NULL);
  if (pMain->hPS2KbdDriver == INVALID_HANDLE_VALUE) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - No Keyboard Driver Interface.\n");
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Exit - %d.\n", 0);
    return FALSE;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Found a PS/2 keyboard driver.\n");
  CreateLinkObjects();
  pMain->ulExtState = 0;
  pMain->ulExtSize = 0;
  pMain->ulExtIndex = 0;
  pMain->ulExtHeader = 0;
  AtomicStore(pMain->bFLockRequested, FALSE);
  ChannelOpen();

  // No thread reads the driver yet, so this opening command never sees an answer.
  KestrelSendPS2Command(PS2_CMD_OPENING, pMain->hPS2KbdInfoReceived);
  InterlockedExchange(&s_lRegistrationDone, FALSE);
  pMain->hPS2KbdNotifThread = CreateThread(NULL, 0, KestrelPS2NotificationThread, NULL, 0, NULL);
  if (pMain->hPS2KbdNotifThread != NULL) {
    WaitForRegistration();
    // The answer creates the PS/2 devices.
    KestrelSendPS2Command(PS2_CMD_INFO_REQUEST, pMain->hPS2KbdInfoReceived);
  } else if (ChannelCloseAndDrain()) {
    CloseLinkObjects(FALSE);
  } else {
    AbandonLinkObjects();
  }
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Exit - %d.\n", 0);
  return FALSE;
}

BOOL PS2KbdStartThread(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Entry.\n");
  TurnTake(s_lLinkBusy, kTurnPollMs);
  BOOL bResult = PS2KbdStartThreadLocked();
  TurnGive(s_lLinkBusy);
  return bResult;
}

static void WINAPI PS2KbdStartWorkItem(PVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Entry.\n");
  TurnTake(s_lLinkBusy, kTurnPollMs);
  if (ReadShared(&s_lStartWanted))
    PS2KbdStartThreadLocked();
  else
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStartThread - Stopped before the start ran.\n");
  TurnGive(s_lLinkBusy);
}

void PS2KbdQueueStart(void) {
  InterlockedExchange(&s_lStartWanted, TRUE);
  WndQueueWorkItem(&g_pMainShare->WorkItemList, PS2KbdStartWorkItem, NULL);
}

static void PS2KbdStopThread(void) {
  tKSMain* pMain = g_pKSMain;
  BOOL bStatus = PS2KbdEventRequest(IOCTL_PS2_UNREGISTER_EVENT);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Unregister PS/2 Status %d(%d).\n", (int)bStatus,
             (int)GetLastError());
  ASSERT(bStatus);
  bStatus = StopNiceThread(pMain->hPS2KbdNotifThread, pMain->hPS2KbdStopNotifThreadEvent);
  ASSERT(bStatus);
}

BOOL PS2KbdStop(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStop - Entry.\n");
  InterlockedExchange(&s_lStartWanted, FALSE);
  TurnTake(s_lLinkBusy, kTurnPollMs);
  tKSMain* pMain = g_pKSMain;
  if (pMain != NULL && pMain->hPS2KbdDriver != INVALID_HANDLE_VALUE) {
    BOOL bWithThread = pMain->hPS2KbdNotifThread != NULL;
    // New commands fail from here on; the thread goes first, so a running command
    // gets no more answers and ends within its own wait.
    InterlockedExchange(&s_lChannelOpen, FALSE);
    if (bWithThread) PS2KbdStopThread();
    // No more releases can come from the keyboard: what it holds is let go now.
    PS2KbdReleaseCurrentKeyboardKeys();
    BOOL bDrained = ChannelCloseAndDrain();
    if (!VERIFY(bDrained)) {
      AbandonLinkObjects();
    } else if (bWithThread) {
      CloseLinkObjects(TRUE);
    }
    if (bDrained)
      CleanUpDriverHandle(&pMain->hPS2KbdDriver);
    else
      pMain->hPS2KbdDriver = INVALID_HANDLE_VALUE;
  }
  TurnGive(s_lLinkBusy);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdStop - Exit.\n");
  return TRUE;
}
