// The stand-in module. Its window is made on the thread that calls init, like the
// real module's hidden window, and goes away through the default WM_CLOSE handling.
#include "FakeModule.h"

#include "KestrelAtomic.h"
#include "KestrelHost.h"

// C linkage keeps the names unmangled for lookup by name, and the visibility attribute exports
// them even in a build that hides symbols by default.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kClassName = "SimFakeModule_Window";

FakeModuleReport g_report{};
HINSTANCE g_hInstance = NULL;
// Number of scoped exports running now. It is kept outside g_report, so a reset of the report does
// not disturb it.
LONG g_lInside = 0;

// Notes an overlap of two exports; the host promises it never happens.
struct ExportScope {
  // InterlockedIncrement returns the new value: 1 when alone, 2 when another scope is open. A
  // nested call on the same thread counts as an overlap too.
  ExportScope() {
    if (InterlockedIncrement(&g_lInside) != 1) AtomicStore(g_report.bOverlap, TRUE);
  }
  ~ExportScope() { InterlockedDecrement(&g_lInside); }
};

LRESULT CALLBACK FakeWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Default WM_CLOSE handling destroys the window, which sends WM_DESTROY on the thread that owns
  // it. That is the thread recorded here.
  if (uMsg == WM_DESTROY) AtomicStore(g_report.dwDestroyThread, GetCurrentThreadId());
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

}  // namespace

FAKE_EXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) g_hInstance = hInstance;
  if (dwReason == DLL_PROCESS_DETACH) UnregisterClassA(kClassName, g_hInstance);
  return TRUE;
}

FAKE_EXPORT FakeModuleReport* WINAPI FakeModuleReportGet(void) { return &g_report; }
FAKE_EXPORT void WINAPI FakeModuleSetMode(LONG lMode) {
  // Wipes the counts, thread ids and window handle along with the mode. Call it before the init:
  // between init and exit it would lose hWindow, and KestrelMainExit would then post nothing.
  g_report = FakeModuleReport{};
  g_report.lMode = lMode;
}

FAKE_EXPORT BOOL WINAPI KestrelMainInit(tDevMgrApi* pApi) {
  ExportScope scope;
  // Counted before the mode is looked at, so a refused init still shows up in the report with its
  // thread.
  InterlockedIncrement(&g_report.lInitCalls);
  AtomicStore(g_report.dwInitThread, GetCurrentThreadId());
  if (g_report.lMode == FAKE_MODULE_REFUSE) return FALSE;
  WNDCLASSA wc{};
  wc.lpfnWndProc = FakeWindowProc;
  wc.hInstance = pApi->pMainShare->hInstance;
  wc.lpszClassName = kClassName;
  // The class may be left over from an earlier init, so an existing one is accepted and a repeated
  // init works.
  if (RegisterClassA(&wc) == 0 && GetLastError() != (DWORD)ERROR_CLASS_ALREADY_EXISTS) return FALSE;
  // Without WS_VISIBLE the window stays hidden. It belongs to the calling thread, which has to
  // keep dispatching messages for the later WM_CLOSE to arrive.
  HWND hWnd = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, kClassName, WS_POPUP, 0, 0, 0, 0, NULL, NULL,
                              wc.hInstance, NULL);
  AtomicStore(g_report.hWindow, hWnd);
  if (hWnd == NULL) return FALSE;
  // One call into the host from the init, so the recording shows who made it.
  if (pApi->DeviceScanComplete != nullptr) pApi->DeviceScanComplete();
  return TRUE;
}

FAKE_EXPORT BOOL WINAPI KestrelMainExit(void) {
  ExportScope scope;
  InterlockedIncrement(&g_report.lExitCalls);
  HWND hWnd = AtomicLoad(g_report.hWindow);
  // Posted because only the owning thread may destroy a window and the exit may run on another.
  // The export can therefore return while the window still exists.
  if (hWnd != NULL) PostMessageA(hWnd, WM_CLOSE, 0, 0);
  return TRUE;
}

FAKE_EXPORT BOOL WINAPI KestrelControl(LONG lCode, PVOID) {
  ExportScope scope;
  InterlockedIncrement(&g_report.lControlCalls);
  AtomicStore(g_report.lLastControl, lCode);
  return lCode >= 0 && lCode <= 5;
}

FAKE_EXPORT ULONG WINAPI KestrelRegisterEvent(tDevice*, tHWEvent*) { return QD_SUCCESS; }
FAKE_EXPORT ULONG WINAPI KestrelUnregisterEvent(tDevice*, tEvent*) { return QD_SUCCESS; }
FAKE_EXPORT BOOL WINAPI KestrelEvaluateEventCompatibility(tDevice*, tEvent*, tEvent*) { return FALSE; }
FAKE_EXPORT ULONG WINAPI KestrelDeviceControl(tDevice*, ULONG, PVOID, PULONG) { return QD_NOT_IMPLEMENTED; }

FAKE_EXPORT BOOL WINAPI KestrelDeviceCleanup(tDevice* pDevice) {
  InterlockedIncrement(&g_report.lCleanups);
  // Zero stands for a null device, so the report can tell that case from a device with a nonzero
  // DUID.
  AtomicStore(g_report.ullLastCleanupDUID, pDevice != nullptr ? pDevice->DUID : 0);
  return TRUE;
}
