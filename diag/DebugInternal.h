// Inside the Debug unit: the pieces the trace line is made of and handed to.
#pragma once
#include "Debug.h"

#define DEBUG_FUNCTION_ENTRIES 10
#define DEBUG_LOG_NAME_SIZE MAX_PATH

// Settings of DebugInit / DebugLogInit, written before any other thread runs.
extern const char* g_pDebugModuleName;
extern char g_sDebugLogFile[DEBUG_LOG_NAME_SIZE + 1];
extern DWORD g_dwDebugSharedLevel;  // "DebugLevel" as read, until the host's area is known

// Current-function table: the announced name of the calling thread, cleared on
// the way out, or NULL when it announced none since its last line.
const char* DebugTakeFunctionName(void);

// Log file: one processed line (ends with a line feed).
void DebugLogWrite(const char* pLine);
// Closes the log file and the mutex; the next logged line opens them again.
void DebugLogClose(void);

// Display flags, read once per process before the first processed line goes anywhere.
void BsReadFlags(void);
// Whether the display would show a line of that flag, as the display flags stand.
bool DebugDisplayWants(DWORD dwFlag);
// Display step of a processed line; NULL for a line composed for nobody in a
// process not yet connected (the step then only connects it as a client).
void DebugDisplayLine(DWORD dwFlag, const char* pLine);

// Tests only: back to the state of a freshly loaded module (settings, the
// function table, the display flags not yet read, the log file not yet opened).
void DebugResetForTest(void);
void DebugFunctionTableResetForTest(void);
void DebugLogResetForTest(void);
void BsResetForTest(void);
void BsClientClose(void);  // the display's section, view and event closed
