// Notification threads that were told to stop from inside their own dispatch. Such
// a thread cannot be waited for by itself: it ends when its dispatch returns, and
// its handles wait here for whoever stops or cleans up its device next, or for the
// module's exit.
#include "Debug.h"
#include "KestrelModule.h"
#include "KestrelTurn.h"
#include "SynchMgr.h"
#include "KestrelThreads.h"

namespace {

struct tStoppingThread {
  ULONGLONG DUID;
  HANDLE hThread;  // NULL: the entry is free
  HANDLE hStopEvent;
};

// A thread parks only while a client withdraws inside one of its events, so a few
// entries are plenty.
static constexpr size_t kStoppingThreadsMax = 16;
tStoppingThread g_stopping[kStoppingThreadsMax];
// Held only to change the table, never across a wait.
LONG g_stoppingLock = 0;

}  // namespace

BOOL KestrelParkStoppingThread(ULONGLONG DUID, HANDLE hThread, HANDLE hStopEvent) {
  BOOL bParked = FALSE;
  TurnTake(g_stoppingLock, 0);
  for (tStoppingThread& entry : g_stopping) {
    if (entry.hThread != NULL) continue;
    entry = {DUID, hThread, hStopEvent};
    bParked = TRUE;
    break;
  }
  TurnGive(g_stoppingLock);
  return bParked;
}

size_t KestrelFinishStoppingThreads(const tDevice* pDevice) {
  tStoppingThread taken[kStoppingThreadsMax];
  size_t ulTaken = 0;
  HANDLE hOwnStopEvent = KestrelCallingThreadStopEvent();
  TurnTake(g_stoppingLock, 0);
  for (tStoppingThread& entry : g_stopping) {
    if (entry.hThread == NULL || (pDevice != NULL && entry.DUID != pDevice->DUID)) continue;
    // Still inside its own dispatch: the next one to stop the device finishes it.
    if (hOwnStopEvent != NULL && entry.hStopEvent == hOwnStopEvent) continue;
    taken[ulTaken++] = entry;
    entry = {};
  }
  TurnGive(g_stoppingLock);
  for (size_t i = 0; i < ulTaken; ++i) {
    // Its stop event is already set; the wait is for the end of its dispatch.
    KestrelStopThreadHandles(taken[i].hThread, taken[i].hStopEvent, NULL);
    CleanUpHandle(&taken[i].hThread);
    CleanUpHandle(&taken[i].hStopEvent);
  }
  return ulTaken;
}
