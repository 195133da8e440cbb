// Trace line composition and its destinations.
#include "Debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

DWORD g_dwDebugLevel = DEBUG_DEFAULT_LEVEL;
DWORD g_dwDebugFlags = 0;
DWORD g_dwBsFlags = 0;
DWORD g_dwFunctionTraceFlag = DEBUG_FLAG_FUNCTION;
BOOL g_bFunctionTrace = TRUE;
BOOL BsPresent = FALSE;

static const char* g_pModuleName = "ORKA";
static tDebugTestSink g_pTestSink = nullptr;

void DebugInit(const char* pModuleName, DWORD dwFunctionTraceFlag) {
  g_pModuleName = pModuleName;
  AtomicStore(g_dwFunctionTraceFlag, dwFunctionTraceFlag);
}

// The log file is not written yet: no settings to read.
void DebugLogInit(void) {}

void DebugSetTestSink(tDebugTestSink pSink) { AtomicStore(g_pTestSink, pSink); }

BOOL DebugEnterFunction(const char*) { return TRUE; }

const char* DebugDeviceName(const tDevice* pDevice) {
  return pDevice == nullptr ? "pDevice is NULL" : pDevice->sName;
}

void DebugTraceLine(DWORD dwFlag, const char* pFormat, ...) {
  char line[DEBUG_LINE_SIZE];
  int used = snprintf(line, sizeof(line), "%s <%04u> ", g_pModuleName, (unsigned)GetCurrentThreadId());
  if (used < 0) return;
  // Room for the line feed and the terminating zero stays free.
  size_t room = sizeof(line) - 2 - (size_t)used;
  va_list args;
  va_start(args, pFormat);
  vsnprintf(line + used, room + 1, pFormat, args);
  va_end(args);
  size_t len = strlen(line);
  if (len == 0 || line[len - 1] != '\n') {
    line[len++] = '\n';
    line[len] = '\0';
  }
  DWORD bs = AtomicLoad(g_dwBsFlags);
  bool error = dwFlag == DEBUG_FLAG_ERROR;
  if ((error && (bs & 0x1)) || (!error && (bs & 0x4))) OutputDebugStringA(line);
  if (tDebugTestSink sink = AtomicLoad(g_pTestSink)) sink(dwFlag, line);
}
