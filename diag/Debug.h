// Trace lines and assertions. A line whose flag is not in the level mask costs one
// inline test: its arguments are not even evaluated.
#pragma once
#include "KestrelAtomic.h"
#include "KestrelDevice.h"
#include "KestrelPlatform.h"

#define DEBUG_FLAG_MODULE1 0x1u
#define DEBUG_FLAG_MODULE 0x2u
#define DEBUG_FLAG_PLATFORM 0x10u
#define DEBUG_FLAG_LIST 0x100u
#define DEBUG_FLAG_FIFO 0x200u
#define DEBUG_FLAG_SYNCH 0x1000u
#define DEBUG_FLAG_VERBOSE 0x2000u
#define DEBUG_FLAG_WARNING 0x4000000u
#define DEBUG_FLAG_ERROR 0x8000000u
#define DEBUG_FLAG_FUNCTION 0x20000000u

// The low half of a pointer, handle or 64-bit value, as trace lines print them
// (%08X takes 32 bits).
inline ULONG Low32(const void* p) { return (ULONG)(ULONG_PTR)p; }
inline ULONG Low32(ULONGLONG value) { return (ULONG)value; }

#define DEBUG_DEFAULT_LEVEL 0xFFFDECFFu
#define DEBUG_LINE_SIZE 512

// Debug flags (g_dwDebugFlags)
#define DEBUG_LOG_TO_FILE 0x2u
#define DEBUG_LOG_APPEND 0x4u
#define DEBUG_LOG_KEEP_PREVIOUS 0x8u

// Display flags (g_dwBsFlags)
#define BS_ERRORS_TO_DEBUGGER 0x1u
#define BS_WARNINGS_TO_DEBUGGER 0x2u
#define BS_OTHERS_TO_DEBUGGER 0x4u
#define BS_ERRORS_TO_DISPLAY 0x10u
#define BS_WARNINGS_TO_DISPLAY 0x20u
#define BS_FUNCTION_TRACE_BITS 0x444u

extern DWORD g_dwDebugLevel;         // level mask
extern DWORD g_dwDebugFlags;         // 0x2: lines to the log file
extern DWORD g_dwBsFlags;            // display flags: 0x1 errors, 0x4 others to the debugger
extern DWORD g_dwFunctionTraceFlag;  // flag of function traces
extern BOOL g_bFunctionTrace;        // function traces wanted
extern BOOL BsPresent;               // display state, shown by assertion reports

inline bool DebugIsTraced(DWORD dwFlag) { return (dwFlag & AtomicLoad(g_dwDebugLevel)) != 0; }
inline bool DebugFunctionTraceWanted() { return AtomicLoad(g_bFunctionTrace) != FALSE; }

// Process attach: the module's name and function-trace flag, then the registry
// settings of the trace and of the log file.
void DebugInit(const char* pModuleName, DWORD dwFunctionTraceFlag);
void DebugLogInit(void);
// Process detach: what the process registered for the diagnostics is given back.
// When the library is freed (not when the process ends), the log file and its
// mutex are closed too, so that a host that loads the library again leaks neither.
void DebugProcessDetach(BOOL bLibraryFreed);

void DebugTraceLine(DWORD dwFlag, const char* pFormat, ...) __attribute__((format(printf, 2, 3)));
BOOL DebugEnterFunction(const char* pFunctionName);
const char* DebugDeviceName(const tDevice* pDevice);

#define DebugTrace(flag, ...) (DebugIsTraced(flag) ? DebugTraceLine((flag), __VA_ARGS__) : (void)0)
#define DebugError(...) (DebugTrace(DEBUG_FLAG_ERROR, __VA_ARGS__), TRUE)
#define DebugFunctionTrace(...) (DebugTrace(AtomicLoad(g_dwFunctionTraceFlag), __VA_ARGS__), TRUE)

// Reports a false condition with function, source file and line, and yields the
// verdict, so that the caller can bail out on the same test it reported:
//   if (!VERIFY(pDevice != NULL)) return QD_INVALID_PARAMETER;
// The _TEXT forms are for the few lines whose report text is fixed apart from the code.
#define VERIFY_AT_TEXT(function, cond, text)                                                                         \
  ((cond) ? true                                                                                                     \
          : ((void)DebugError("ASSERT> %s - %s line %d: %s BsPresent=%d\n", function, __FILE_NAME__, __LINE__, text, \
                              (int)AtomicLoad(BsPresent)),                                                           \
             false))
#define VERIFY_TEXT(cond, text) VERIFY_AT_TEXT(__func__, cond, text)
#define VERIFY(cond) VERIFY_TEXT(cond, #cond)
// Reports a false condition and goes on.
#define ASSERT_TEXT(cond, text) ((void)VERIFY_TEXT(cond, text))
#define ASSERT(cond) ASSERT_TEXT(cond, #cond)
// For a helper that reports in the name of the function it serves.
#define ASSERT_AT(function, cond) ((void)VERIFY_AT_TEXT(function, cond, #cond))

// The host's client processes never run the frame's main-process paths
// (KestrelIsMainProcess, KestrelModule.h).
#define ASSERT_MAIN_PROCESS() ASSERT_TEXT(KestrelIsMainProcess(), "g_pGbl->ulProcessType != PROCESS_CLIENT")

// Test hook: every processed line is also handed to this sink (tests only).
typedef void (*tDebugTestSink)(DWORD dwFlag, const char* pLine);
void DebugSetTestSink(tDebugTestSink pSink);
