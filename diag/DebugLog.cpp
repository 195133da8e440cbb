// The log file shared by every process that traces with the same configuration.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "DebugInternal.h"
#include "KestrelModule.h"
#include "KestrelTurn.h"

static constexpr char kLogMutexName[] = "ORKA_LogFileMutex";
static constexpr DWORD kLogMutexLimitMs = 1000;
static constexpr size_t kLogTextSize = 1024;

static HANDLE g_hLogFile = NULL;       // open for the life of the process once opened
static HANDLE g_hLogMutex = NULL;      // forgotten after a wait that did not get it
static BOOL g_bLogMutexCreated = FALSE;
static HANDLE g_hLogMutexCreated = NULL;  // the handle as created, forgotten or not
static LONG g_lLogOpening = 0;         // one thread of the process opens the file at a time

// The level shown in the header: the host's shared setting once its area is known.
static DWORD SharedDebugLevel(void) {
  tDeviceArea* pArea = AtomicLoad(g_pDeviceArea);
  return pArea != NULL ? AtomicLoad(pArea->ulTraceLevel) : AtomicLoad(g_dwDebugSharedLevel);
}

// Waits for the mutex within the limit. A wait that does not get it makes this
// process write without the mutex from then on; an abandoned mutex is owned all the
// same and used on.
static bool TakeLogMutex(HANDLE hMutex) {
  DWORD dwWait = WaitForSingleObject(hMutex, kLogMutexLimitMs);
  if (dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED) return true;
  HANDLE hExpected = hMutex;
  std::atomic_ref<HANDLE>(g_hLogMutex).compare_exchange_strong(hExpected, NULL, std::memory_order_relaxed);
  return false;
}

// Appends in one step at the end of the file as it stands, so that lines of other
// processes are never overwritten, even by one writing without the mutex.
static void AppendToLog(HANDLE hFile, const char* pText, size_t length) {
  OVERLAPPED atEnd = {};
  atEnd.Offset = 0xFFFFFFFFu;
  atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD dwWritten = 0;
  WriteFile(hFile, pText, (DWORD)length, &dwWritten, &atEnd);
}

// The previous file is kept under its time-stamped name. False when it is still in
// place (its stamped name would not fit, or the move failed): it must not be
// truncated then.
static BOOL KeepPreviousLog(const SYSTEMTIME& now) {
  char stamped[MAX_PATH];
  int length = snprintf(stamped, sizeof(stamped), "%s-%02d-%02d-%04d-%02d-%02d-%02d.txt", g_sDebugLogFile,
                        (int)now.wMonth, (int)now.wDay, (int)now.wYear, (int)now.wHour, (int)now.wMinute,
                        (int)now.wSecond);
  if (length <= 0 || (size_t)length >= sizeof(stamped)) return FALSE;
  if (MoveFileExA(g_sDebugLogFile, stamped, MOVEFILE_REPLACE_EXISTING)) return TRUE;
  DWORD dwError = GetLastError();
  return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

static void WriteLogHeader(HANDLE hFile, const SYSTEMTIME& now) {
  char header[kLogTextSize];
  int length = snprintf(header, sizeof(header),
                        "\r\nLogFile started on %02d/%02d/%04d at %02d:%02d:%02d - g_dwDebugFlags:0x%X - "
                        "g_dwDebugLevel:%X\r\n\r\n",
                        (int)now.wMonth, (int)now.wDay, (int)now.wYear, (int)now.wHour, (int)now.wMinute,
                        (int)now.wSecond, (unsigned)AtomicLoad(g_dwDebugFlags), (unsigned)SharedDebugLevel());
  if (length > 0 && (size_t)length < sizeof(header)) AppendToLog(hFile, header, (size_t)length);
}

static void OpenLogFile(const SYSTEMTIME& now) {
  BOOL bFirstWriter = FALSE;
  BOOL bOwned = FALSE;
  HANDLE hMutex = AtomicLoad(g_hLogMutex);
  if (!g_bLogMutexCreated) {
    g_bLogMutexCreated = TRUE;
    SetLastError(NO_ERROR);
    hMutex = CreateMutexA(NULL, TRUE, kLogMutexName);
    if (hMutex != NULL) {
      bFirstWriter = GetLastError() != ERROR_ALREADY_EXISTS;
      bOwned = bFirstWriter;
      AtomicStore(g_hLogMutex, hMutex);
      g_hLogMutexCreated = hMutex;
    }
  }
  // A later writer opens only after the first one has moved its file aside or
  // truncated it, so that it never continues a file that is about to go.
  if (hMutex != NULL && !bOwned) bOwned = TakeLogMutex(hMutex);

  DWORD dwFlags = AtomicLoad(g_dwDebugFlags);
  BOOL bStartAnew = bFirstWriter && (dwFlags & DEBUG_LOG_APPEND) == 0;
  // A run that should keep the previous file but cannot move it continues it.
  BOOL bTruncate = bStartAnew && ((dwFlags & DEBUG_LOG_KEEP_PREVIOUS) == 0 || KeepPreviousLog(now));
  HANDLE hFile = CreateFileA(g_sDebugLogFile, FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, bTruncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (hFile != INVALID_HANDLE_VALUE) {
    SetFilePointer(hFile, 0, NULL, FILE_END);
    if (bStartAnew) WriteLogHeader(hFile, now);
    AtomicStore(g_hLogFile, hFile);
  }
  if (bOwned) ReleaseMutex(hMutex);
}

static void OpenLogFileOnce(const SYSTEMTIME& now) {
  TurnTake(g_lLogOpening, 1);
  if (AtomicLoad(g_hLogFile) == NULL) OpenLogFile(now);
  TurnGive(g_lLogOpening);
}

void DebugLogWrite(const char* pLine) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  if (AtomicLoad(g_hLogFile) == NULL) OpenLogFileOnce(now);
  HANDLE hFile = AtomicLoad(g_hLogFile);
  if (hFile == NULL) return;

  // The line's own line feed becomes carriage return and line feed.
  size_t lineLength = strlen(pLine);
  if (lineLength > 0 && pLine[lineLength - 1] == '\n') --lineLength;
  char text[kLogTextSize];
  int length = snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d [%d] %.*s\r\n", (int)now.wHour, (int)now.wMinute,
                        (int)now.wSecond, (int)now.wMilliseconds, (int)GetCurrentProcessId(), (int)lineLength, pLine);
  if (length <= 0) return;
  if ((size_t)length >= sizeof(text)) {
    length = (int)sizeof(text) - 1;
    text[length - 2] = '\r';
    text[length - 1] = '\n';
  }

  HANDLE hMutex = AtomicLoad(g_hLogMutex);
  if (hMutex != NULL && !TakeLogMutex(hMutex)) hMutex = NULL;
  AppendToLog(hFile, text, (size_t)length);
  if (hMutex != NULL) ReleaseMutex(hMutex);
}

void DebugLogClose(void) {
  if (HANDLE hFile = AtomicLoad(g_hLogFile)) CloseHandle(hFile);
  if (g_hLogMutexCreated != NULL) CloseHandle(g_hLogMutexCreated);
  AtomicStore(g_hLogFile, (HANDLE)NULL);
  AtomicStore(g_hLogMutex, (HANDLE)NULL);
  g_hLogMutexCreated = NULL;
  g_bLogMutexCreated = FALSE;
  AtomicStore(g_lLogOpening, 0);
}

void DebugLogResetForTest(void) { DebugLogClose(); }
