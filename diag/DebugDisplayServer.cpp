// The display server: marks the display present and starts the viewer, from the
// folder of this module, once per lifetime of the section, and again once the
// viewer it started has ended.
#include <cstdio>
#include <cstring>

#include "DebugDisplay.h"

// Any address inside this module finds the module's own file.
static const char kModuleAnchor = 0;

static constexpr size_t kCommandLineSize = 128;

// The viewer this process started. Its handle is signalled when the viewer's
// process ends, whichever way: then bViewerLaunched (and a bViewerReady that a
// killed viewer never cleared) no longer stand for a viewer.
static HANDLE g_hViewerProcess = NULL;

// The folder part of a module path, separator included: its length.
static size_t BsFolderLength(const char* pPath) {
  size_t folder = 0;
  for (size_t i = 0; pPath[i] != '\0'; ++i)
    if (pPath[i] == '\\' || pPath[i] == '/' || pPath[i] == ':') folder = i + 1;
  return folder;
}

// The viewer needs none of the host's handles: it opens the section by name. So
// nothing is inherited, and the host's standard handles of its own start are not
// passed on either (they would name nothing in the viewer).
static void BsViewerStartupInfo(STARTUPINFOA* pInfo) {
  GetStartupInfoA(pInfo);
  pInfo->cb = sizeof(*pInfo);
  pInfo->lpReserved = NULL;
  pInfo->dwFlags &= ~(DWORD)STARTF_USESTDHANDLES;
  pInfo->hStdInput = NULL;
  pInfo->hStdOutput = NULL;
  pInfo->hStdError = NULL;
  pInfo->cbReserved2 = 0;
  pInfo->lpReserved2 = NULL;
}

static BOOL BsViewerPath(char* pProgram, size_t programSize) {
  HMODULE hModule = NULL;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          &kModuleAnchor, &hModule)) {
    KESTREL_BS_TRACE("BsLaunchExe", "GetModuleHandleEx FAILED : %d", (int)GetLastError());
    return FALSE;
  }
  KESTREL_BS_TRACE("BsLaunchExe", "we are module 0x%x", BsTraceValue(hModule));
  char path[MAX_PATH];
  DWORD dwLength = GetModuleFileNameA(hModule, path, sizeof(path));
  // A cut path would name another folder.
  if (dwLength == 0 || dwLength >= sizeof(path)) {
    KESTREL_BS_TRACE("BsLaunchExe", "GetModuleFileName FAILED : %d", (int)GetLastError());
    return FALSE;
  }
  KESTREL_BS_TRACE("BsLaunchExe", "we are '%s'", path);
  size_t folder = BsFolderLength(path);
  if (folder + sizeof(BS_VIEWER_NAME) > programSize) return FALSE;
  memcpy(pProgram, path, folder);
  memcpy(pProgram + folder, BS_VIEWER_NAME, sizeof(BS_VIEWER_NAME));
  return TRUE;
}

BOOL BsLaunchExe(const char* pSectionName) {
  KESTREL_BS_TRACE("BsLaunchExe", "enter");
  BOOL bStarted = FALSE;
  char program[MAX_PATH];
  char commandLine[kCommandLineSize];
  int length = snprintf(commandLine, sizeof(commandLine), "%s %s", BS_VIEWER_NAME, pSectionName);
  if (length > 0 && (size_t)length < sizeof(commandLine) && BsViewerPath(program, sizeof(program))) {
    STARTUPINFOA startup;
    BsViewerStartupInfo(&startup);
    KESTREL_BS_TRACE("BsLaunchExe", "launching '%s'", program);
    PROCESS_INFORMATION process = {};
    bStarted = CreateProcessA(program, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process);
    if (bStarted) {
      CloseHandle(process.hThread);
      if (HANDLE hEarlier = AtomicLoad(g_hViewerProcess)) CloseHandle(hEarlier);
      AtomicStore(g_hViewerProcess, process.hProcess);
    } else {
      DWORD dwError = GetLastError();
      KESTREL_BS_TRACE("BsLaunchExe", "CreateProcess FAILED : %d (0x%X).", (int)dwError, (unsigned)dwError);
    }
  }
  KESTREL_BS_TRACE("BsLaunchExe", "exit");
  return bStarted ? TRUE : FALSE;
}

// The viewer this process started has ended: the section is told so, unless
// another server has started a viewer meanwhile.
static void BsForgetEndedViewer(tBsSection* pData) {
  HANDLE hViewer = AtomicLoad(g_hViewerProcess);
  if (hViewer == NULL || WaitForSingleObject(hViewer, 0) != WAIT_OBJECT_0) return;
  AtomicStore(g_hViewerProcess, (HANDLE)NULL);
  CloseHandle(hViewer);
  KESTREL_BS_TRACE("BsInitializeServer", "the viewer has ended");
  LONG lLaunched = 1;
  if (std::atomic_ref<LONG>(pData->bViewerLaunched).compare_exchange_strong(lLaunched, 0, std::memory_order_relaxed))
    AtomicStore(pData->bViewerReady, 0);
}

void BsForgetViewer(void) {
  if (HANDLE hViewer = AtomicLoad(g_hViewerProcess)) CloseHandle(hViewer);
  AtomicStore(g_hViewerProcess, (HANDLE)NULL);
}

void BsInitializeServer(void) {
  tBsSection* pData = AtomicLoad(BsData);
  if (pData == NULL) return;
  AtomicStore(BsPresent, TRUE);
  BsForgetEndedViewer(pData);
  std::atomic_ref<LONG> launched(pData->bViewerLaunched);
  if (AtomicLoad(pData->bViewerReady) != 0 || launched.load(std::memory_order_relaxed) != 0) return;
  // Of several servers that find no viewer at the same time, one starts it.
  LONG lNone = 0;
  if (!launched.compare_exchange_strong(lNone, 1, std::memory_order_relaxed)) return;
  KESTREL_BS_TRACE("BsInitializeServer", "Launching QuinBshw.exe");
  if (!BsLaunchExe(BS_SECTION_NAME)) {
    KESTREL_BS_TRACE("BsInitializeServer", "Setting BsPresent to FALSE");
    AtomicStore(BsPresent, FALSE);
    launched.store(0, std::memory_order_relaxed);
  }
}
