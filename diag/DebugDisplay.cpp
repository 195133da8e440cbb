// The display side of a trace line: the per-user display flags and the display
// step, which hands error lines to the diagnostic display.
#include <atomic>

#include "DebugDisplay.h"
#include "KestrelTurn.h"

static constexpr char kDisplayKey[] = "SOFTWARE\\Quintel";

// 0 not read, 1 being read, 2 read.
static LONG g_lBsFlagsState;
// Non-zero while a line is being handed to the display (one at a time per process).
static LONG g_lDisplayBusy;

static DWORD ReadDisplayFlags(void) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDisplayKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return 0;
  DWORD dwValue = 0;
  DWORD dwType = REG_NONE;
  DWORD dwSize = sizeof(dwValue);
  LONG lResult = RegQueryValueExA(hKey, "BsOrka", NULL, &dwType, (LPBYTE)&dwValue, &dwSize);
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS || dwType != REG_DWORD || dwSize != sizeof(dwValue)) return 0;
  return dwValue;
}

// Read before the first processed line picks its destinations, so that this line
// already reaches the debugger when the flags ask for it.
void BsReadFlags(void) {
  std::atomic_ref<LONG> state(g_lBsFlagsState);
  if (state.load(std::memory_order_acquire) == 2) return;
  LONG expected = 0;
  if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    DWORD dwFlags = ReadDisplayFlags();
    AtomicStore(g_dwBsFlags, dwFlags);
    AtomicStore(g_bFunctionTrace, (dwFlags & BS_FUNCTION_TRACE_BITS) != 0 ? TRUE : FALSE);
    state.store(2, std::memory_order_release);
    return;
  }
  // Another thread is reading; the read traces nothing, so it ends soon.
  while (state.load(std::memory_order_acquire) != 2) Sleep(0);
}

bool DebugDisplayWants(DWORD dwFlag) {
  return dwFlag == DEBUG_FLAG_ERROR && (AtomicLoad(g_dwBsFlags) & BS_ERRORS_TO_DISPLAY) != 0;
}

void DebugDisplayLine(DWORD dwFlag, const char* pLine) {
  if (!TurnTry(g_lDisplayBusy)) return;
  BsInitializeClient();
  if (pLine != NULL && AtomicLoad(BsData) != NULL && DebugDisplayWants(dwFlag)) {
    BsInitializeServer();
    BsDisplay(pLine);
  }
  TurnGive(g_lDisplayBusy);
}

void DebugProcessDetach(BOOL bLibraryFreed) {
  BsClientClose();
  // A process that ends closes its handles itself, and a thread it stopped may have
  // been writing a line: the log is left alone then.
  if (bLibraryFreed) DebugLogClose();
}

void BsResetForTest(void) {
  BsClientClose();
  AtomicStore(g_lBsFlagsState, 0);
  AtomicStore(g_dwBsFlags, 0);
  AtomicStore(g_bFunctionTrace, TRUE);
  AtomicStore(BsPresent, FALSE);
  AtomicStore(g_lDisplayBusy, 0);
}
