// Trace line composition and its destinations: debugger, log file, display.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "DebugDisplay.h"
#include "DebugInternal.h"

DWORD g_dwDebugLevel = DEBUG_DEFAULT_LEVEL;
DWORD g_dwDebugFlags = 1;
DWORD g_dwBsFlags = 0;
DWORD g_dwFunctionTraceFlag = DEBUG_FLAG_FUNCTION;
BOOL g_bFunctionTrace = TRUE;
BOOL BsPresent = FALSE;

static tDebugTestSink g_pTestSink = nullptr;

void DebugSetTestSink(tDebugTestSink pSink) { AtomicStore(g_pTestSink, pSink); }

const char* DebugDeviceName(const tDevice* pDevice) {
  return pDevice == nullptr ? "pDevice is NULL" : pDevice->sName;
}

// The line end and, for the log file, the carriage return before it must always
// fit: a message is cut short of them.
static constexpr size_t kLineEndRoom = 2;

// The format is the caller's, checked where it is written.
__attribute__((format(printf, 4, 0))) static size_t ComposeLine(char* pLine, DWORD dwThreadId, const char* pFunction,
                                                                const char* pFormat, va_list args) {
  const size_t textLimit = DEBUG_LINE_SIZE - kLineEndRoom;  // text bytes + terminating zero
  const char* pModule = AtomicLoad(g_pDebugModuleName);
  int prefix = pFunction != nullptr
                   ? snprintf(pLine, textLimit, "%s <%04d> %s - ", pModule, (int)dwThreadId, pFunction)
                   : snprintf(pLine, textLimit, "%s <%04d> ", pModule, (int)dwThreadId);
  size_t used = prefix < 0 ? 0 : (size_t)prefix;
  if (used > textLimit - 1) used = textLimit - 1;
  pLine[used] = '\0';
  int message = vsnprintf(pLine + used, textLimit - used, pFormat, args);
  if (message > 0) used += (size_t)message;
  if (used > textLimit - 1) used = textLimit - 1;
  pLine[used] = '\0';
  if (used == 0 || pLine[used - 1] != '\n') {
    pLine[used++] = '\n';
    pLine[used] = '\0';
  }
  return used;
}

static bool WantedByDebugger(DWORD dwFlag) {
  DWORD dwBs = AtomicLoad(g_dwBsFlags);
  if (dwFlag == DEBUG_FLAG_ERROR) return (dwBs & BS_ERRORS_TO_DEBUGGER) != 0;
  return (dwBs & BS_OTHERS_TO_DEBUGGER) != 0;
}

void DebugTraceLine(DWORD dwFlag, const char* pFormat, ...) {
  // The macro already tested the mask; a direct call gets the same rule.
  if (!DebugIsTraced(dwFlag)) return;
  BsReadFlags();

  // The announced name belongs to this line even when nobody takes it.
  const char* pFunction = DebugTakeFunctionName();
  const bool bToDebugger = WantedByDebugger(dwFlag);
  const bool bToLog = (AtomicLoad(g_dwDebugFlags) & DEBUG_LOG_TO_FILE) != 0;
  const tDebugTestSink pSink = AtomicLoad(g_pTestSink);
  // Most lines go nowhere: they are not even composed, but the display step still
  // runs, so that the process connects to the display as with any other line.
  if (!bToDebugger && !bToLog && pSink == nullptr && !DebugDisplayWants(dwFlag)) {
    // A line for nobody in a process that is connected already has nothing to do
    // there, so it takes no turn: most lines of a key report are such lines.
    if (AtomicLoad(BsEvent) == NULL || AtomicLoad(BsData) == NULL) DebugDisplayLine(dwFlag, nullptr);
    return;
  }

  char line[DEBUG_LINE_SIZE];
  va_list args;
  va_start(args, pFormat);
  ComposeLine(line, GetCurrentThreadId(), pFunction, pFormat, args);
  va_end(args);

  if (bToDebugger) OutputDebugStringA(line);
  if (bToLog) DebugLogWrite(line);
  if (pSink != nullptr) pSink(dwFlag, line);
  DebugDisplayLine(dwFlag, line);
}
