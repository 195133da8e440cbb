// The Windows test host: the simulated host device manager with no devices of
// ours, on real Win32. It loads ORKAKSTR.dll by name and drives one scenario; the
// suite runs it under a debugger and reads the module's trace lines from the
// debugger output. Its own findings go to the same output as "HOST> " lines, and
// the exit code is the number of failed checks.
//
// Usage: wine_smoke_host run | twice | client | display
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "KestrelAtomic.h"
#include "KestrelBugShow.h"
#include "SimHost.h"
// After the platform header, which it needs.
#include <tlhelp32.h>
#include "SimWorkItems.h"

namespace {

constexpr const char* kWindowName = "ORKAKestrel_MainWindow";
// Generous: an event that does not come is a failure, not a hang.
constexpr DWORD kWaitLimitMs = 20000;

int g_failures = 0;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  char text[512] = "HOST> ";
  va_list args;
  va_start(args, format);
  vsnprintf(text + 6, sizeof(text) - 8, format, args);
  va_end(args);
  strcat(text, "\n");
  OutputDebugStringA(text);
  fputs(text, stdout);
  fflush(stdout);
}

#define CHECK(cond)                                                           \
  do {                                                                        \
    if (!(cond)) {                                                            \
      ++g_failures;                                                           \
      Say("FAILED %s (line %d, error %lu)", #cond, __LINE__, GetLastError()); \
    }                                                                         \
  } while (0)

// The platform's HID library and configuration manager, as a real host hands them
// to its modules.
void InstallPlatformSlots(SimHost* pHost) {
  HMODULE hid = LoadLibraryA("hid.dll");
  HMODULE cfgmgr = LoadLibraryA("cfgmgr32.dll");
  CHECK(hid != NULL);
  CHECK(cfgmgr != NULL);
  auto slot = [](HMODULE lib, const char* name) -> PVOID {
    return lib == NULL ? NULL : reinterpret_cast<PVOID>(GetProcAddress(lib, name));
  };
  tDevMgrApi& api = pHost->api;
  api.pHidD_GetPreparsedData = reinterpret_cast<PFN_HidD_GetPreparsedData>(slot(hid, "HidD_GetPreparsedData"));
  api.pHidD_FreePreparsedData = reinterpret_cast<PFN_HidD_FreePreparsedData>(slot(hid, "HidD_FreePreparsedData"));
  api.pHidD_GetHidGuid = reinterpret_cast<PFN_HidD_GetHidGuid>(slot(hid, "HidD_GetHidGuid"));
  api.pHidP_GetCaps = reinterpret_cast<PFN_HidP_GetCaps>(slot(hid, "HidP_GetCaps"));
  api.pHidP_GetButtonCaps = reinterpret_cast<PFN_HidP_GetButtonCaps>(slot(hid, "HidP_GetButtonCaps"));
  api.pHidP_GetUsages = reinterpret_cast<PFN_HidP_GetUsages>(slot(hid, "HidP_GetUsages"));
  api.pHidP_UnsetUsages = reinterpret_cast<PFN_HidP_UnsetUsages>(slot(hid, "HidP_UnsetUsages"));
  api.pCM_Get_Parent = reinterpret_cast<PFN_CM_Get_Parent>(slot(cfgmgr, "CM_Get_Parent"));
  api.pCM_Slot37 = slot(cfgmgr, "CM_Get_Child");
  api.pCM_Slot38 = slot(cfgmgr, "CM_Get_Sibling");
  CHECK(api.pHidD_GetHidGuid != NULL);
  CHECK(api.pCM_Get_Parent != NULL);
}

// A work item of the host's own: when it runs, everything queued before it has run
// (the list runs its items one at a time, in order).
struct Barrier {
  HANDLE hDone;
  DWORD dwThreadId;
};

void WINAPI BarrierRoutine(PVOID pContext) {
  Barrier* pBarrier = static_cast<Barrier*>(pContext);
  pBarrier->dwThreadId = GetCurrentThreadId();
  SetEvent(pBarrier->hDone);
}

// The id of the work-item thread, once everything queued so far has run; 0 when the
// barrier did not run within the limit.
DWORD DrainWorkItems(SimHost* pHost) {
  Barrier barrier = {CreateEventA(NULL, TRUE, FALSE, NULL), 0};
  CHECK(barrier.hDone != NULL);
  LONG count = SimWorkItemAdd(&pHost->pMainShare->WorkItemList, BarrierRoutine, &barrier);
  CHECK(count > 0);
  bool ran = count > 0 && WaitForSingleObject(barrier.hDone, kWaitLimitMs) == WAIT_OBJECT_0;
  CHECK(ran);
  CloseHandle(barrier.hDone);
  return ran ? barrier.dwThreadId : 0;
}

struct ControlCase {
  LONG lCode;
  BOOL bExpected;
};

int RunScenario() {
  SimHostConfig config;
  config.bHidSupport = TRUE;
  SimHost* pHost = SimHostCreate(&config);
  CHECK(pHost != NULL);
  if (pHost == NULL) return g_failures;
  InstallPlatformSlots(pHost);

  CHECK(SimHostLoadModule(pHost, "ORKAKSTR.dll"));
  HMODULE hModule = GetModuleHandleA("ORKAKSTR.dll");
  CHECK(hModule != NULL);
  Say("module loaded");

  BOOL bInit = SimHostInitModule(pHost);
  CHECK(bInit);
  Say("init returned %d", bInit);
  Say("window thread %lu", pHost->dwWindowThreadId);

  // A real hidden window of the module, owned by the host's window thread.
  HWND hWindow = FindWindowA(kWindowName, kWindowName);
  CHECK(hWindow != NULL);
  if (hWindow != NULL) {
    CHECK(!IsWindowVisible(hWindow));
    DWORD dwProcess = 0;
    CHECK(GetWindowThreadProcessId(hWindow, &dwProcess) == pHost->dwWindowThreadId);
    CHECK(dwProcess == GetCurrentProcessId());
  }

  DWORD dwWorker = DrainWorkItems(pHost);
  Say("work-item thread %lu", dwWorker);

  const ControlCase cases[] = {
      {0, TRUE}, {1, TRUE}, {2, TRUE}, {3, TRUE}, {4, TRUE}, {6, FALSE}, {-1, FALSE}, {0x7FFFFFFF, FALSE},
  };
  for (const ControlCase& c : cases) {
    ULONG buffer[4] = {0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
    Say("control %ld", c.lCode);
    BOOL bResult = SimHostControl(pHost, c.lCode, buffer);
    Say("control %ld returned %d", c.lCode, bResult);
    CHECK(bResult == c.bExpected);
    if (c.lCode == 0) {
      CHECK(buffer[0] == 0u && buffer[1] == 1u);
      CHECK(buffer[2] == 0xA5A5A5A5u);
    } else {
      CHECK(buffer[0] == 0xA5A5A5A5u && buffer[1] == 0xA5A5A5A5u);
    }
  }

  Say("refresh");
  CHECK(SimHostControl(pHost, 5, NULL));
  Say("refresh done");
  // No device of ours exists here; whatever the system's own HID devices are,
  // none of them becomes a device of the module.
  CHECK(SimHostCallsOf(pHost, "DeviceCreate").empty());
  CHECK(SimHostDeviceCount(pHost) == 0);

  Say("exit");
  CHECK(SimHostExitModule(pHost));
  Say("exit done");
  if (hWindow != NULL) CHECK(!IsWindow(hWindow));
  CHECK(FindWindowA(kWindowName, kWindowName) == NULL);

  SimHostUnloadModule(pHost);
  CHECK(GetModuleHandleA("ORKAKSTR.dll") == NULL);
  SimHostDestroy(pHost);
  Say("done, %d failed checks", g_failures);
  return g_failures;
}

// A host process that is not the main one: the module refuses and makes no window.
int RunClientScenario() {
  SimHostConfig config;
  config.ulProcessType = 0;
  SimHost* pHost = SimHostCreate(&config);
  CHECK(pHost != NULL);
  if (pHost == NULL) return g_failures;
  CHECK(SimHostLoadModule(pHost, "ORKAKSTR.dll"));
  BOOL bInit = SimHostInitModule(pHost);
  Say("init returned %d", bInit);
  CHECK(!bInit);
  CHECK(FindWindowA(kWindowName, kWindowName) == NULL);
  CHECK(SimWorkItemCount(&pHost->pMainShare->WorkItemList) == 0);
  SimHostUnloadModule(pHost);
  SimHostDestroy(pHost);
  Say("done, %d failed checks", g_failures);
  return g_failures;
}

// Waits (within the limit) until the display section shows `done`.
template <class Done>
bool WaitForSection(Done done) {
  HANDLE hNever = CreateEventA(NULL, TRUE, FALSE, NULL);
  bool reached = done();
  for (DWORD waited = 0; !reached && waited < kWaitLimitMs; waited += 20) {
    WaitForSingleObject(hNever, 20);
    reached = done();
  }
  CloseHandle(hNever);
  return reached;
}

// The viewer the module started: its image path, and it is ended (it would
// otherwise wait for Ctrl-C or the end of an input it may not have).
std::string EndViewer() {
  std::string image;
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return image;
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32First(hSnapshot, &entry); more; more = Process32Next(hSnapshot, &entry)) {
    if (_stricmp(entry.szExeFile, BS_VIEWER_NAME) != 0) continue;
    HANDLE hProcess =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (hProcess == NULL) continue;
    char path[MAX_PATH] = {};
    DWORD size = sizeof(path);
    if (QueryFullProcessImageNameA(hProcess, 0, path, &size)) image = path;
    TerminateProcess(hProcess, 0);
    WaitForSingleObject(hProcess, kWaitLimitMs);
    CloseHandle(hProcess);
  }
  CloseHandle(hSnapshot);
  return image;
}

// "BsOrka" = 0x11: two assertion reports of the module (a client process's call
// with no device) go to the display; the module starts the viewer from its folder
// and the viewer takes both lines.
int RunDisplayScenario() {
  HMODULE hModule = LoadLibraryA("ORKAKSTR.dll");
  CHECK(hModule != NULL);
  if (hModule == NULL) return g_failures;
  typedef QDSTATUS(WINAPI * tUnregister)(tDevice*, tEvent*);
  tUnregister pUnregister =
      reinterpret_cast<tUnregister>(reinterpret_cast<void*>(GetProcAddress(hModule, "KestrelUnregisterEvent")));
  CHECK(pUnregister != NULL);
  if (pUnregister == NULL) return g_failures;
  pUnregister(NULL, NULL);
  pUnregister(NULL, NULL);

  HANDLE hSection = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, BS_SECTION_NAME);
  CHECK(hSection != NULL);
  tBsSection* pSection =
      hSection == NULL ? NULL : static_cast<tBsSection*>(MapViewOfFile(hSection, FILE_MAP_WRITE, 0, 0, 0));
  CHECK(pSection != NULL);
  if (pSection == NULL) return g_failures;
  Say("display client %lu, viewer launched %ld", pSection->ulClientPid[0], pSection->bViewerLaunched);
  CHECK(pSection->ulClientPid[0] == GetCurrentProcessId());
  HANDLE hEvent = OpenEventA(SYNCHRONIZE, FALSE, BS_SECTION_NAME BS_EVENT_SUFFIX);
  CHECK(hEvent != NULL);
  if (hEvent != NULL) CloseHandle(hEvent);
  CHECK(WaitForSection([&] { return AtomicLoad(pSection->bViewerReady) != 0; }));
  CHECK(WaitForSection([&] { return AtomicLoad(pSection->NextFull) == AtomicLoad(pSection->NextEmpty); }));
  Say("viewer ready %ld, read up to %ld, ring up to %ld", AtomicLoad(pSection->bViewerReady),
      AtomicLoad(pSection->NextFull), AtomicLoad(pSection->NextEmpty));
  char modulePath[MAX_PATH] = {};
  GetModuleFileNameA(hModule, modulePath, sizeof(modulePath));
  Say("module %s", modulePath);
  Say("viewer image %s", EndViewer().c_str());
  UnmapViewOfFile(pSection);
  CloseHandle(hSection);
  FreeLibrary(hModule);
  Say("done, %d failed checks", g_failures);
  return g_failures;
}

}  // namespace

int main(int argc, char** argv) {
  const char* scenario = argc > 1 ? argv[1] : "run";
  Say("scenario %s, process %lu, thread %lu", scenario, GetCurrentProcessId(), GetCurrentThreadId());
  if (strcmp(scenario, "run") == 0) return RunScenario();
  // A second host after the first has unloaded the module: the window class the
  // first load registered outlives the unload, as classes of a DLL do.
  if (strcmp(scenario, "twice") == 0) {
    RunScenario();
    return RunScenario();
  }
  if (strcmp(scenario, "client") == 0) return RunClientScenario();
  if (strcmp(scenario, "display") == 0) return RunDisplayScenario();
  Say("unknown scenario %s", scenario);
  return 100;
}
