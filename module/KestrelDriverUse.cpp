// Device-control requests against the closing of driver handles: a request reads a
// device's driver handle and uses it until the driver answers, so disconnect and
// exit close handles only once no request is under way, and refuse new ones while
// they close.
#include "Debug.h"
#include "Kestrel.h"

static LONG s_lUsers = 0;
static LONG s_lClosing = 0;

BOOL KestrelDriverUseEnter(void) {
  InterlockedIncrement(&s_lUsers);
  if (InterlockedCompareExchange(&s_lClosing, 0, 0) == 0) return TRUE;
  InterlockedDecrement(&s_lUsers);
  return FALSE;
}

void KestrelDriverUseLeave(void) { InterlockedDecrement(&s_lUsers); }

void KestrelDriverUseClose(const char* pCaller) {
  InterlockedExchange(&s_lClosing, 1);
  LONG lUsers = InterlockedCompareExchange(&s_lUsers, 0, 0);
  if (lUsers == 0) return;
  DebugTrace(DEBUG_FLAG_MODULE, "%s - Waiting for %d device-control request(s).\n", pCaller, (int)lUsers);
  // Each request is bounded by the driver I/O limit; none waits for the closing.
  while (InterlockedCompareExchange(&s_lUsers, 0, 0) != 0) Sleep(1);
}

void KestrelDriverUseReopen(void) { InterlockedExchange(&s_lClosing, 0); }
