// Loading the module, its window thread, and the calls of its life cycle.
//
// KestrelMainInit runs on the window thread, which then pumps messages: the module's
// hidden window belongs to that thread. After KestrelMainExit the module has posted
// WM_CLOSE to its window; the host then posts its own finish message to the host
// window of the same thread. Posted messages of one thread are handled in order, so
// when the finish message arrives the module's WM_CLOSE has been handled and its
// window is gone; the pump then ends. A refused init gets the finish message at
// once, so the thread also ends when the module never made a window.
#include "KestrelAtomic.h"
#include "SimHostInternal.h"

namespace {

constexpr const char* kHostWindowClass = "KestrelSimHost_Window";
constexpr UINT kFinishMessage = WM_APP + 0x51;
// Generous: the window thread only has to handle what is already queued.
constexpr DWORD kWindowThreadLimitMs = 600000;

LRESULT CALLBACK HostWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == kFinishMessage) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

HWND CreateHostWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostWindowProc;
  wc.lpszClassName = kHostWindowClass;
  // Already registered by an earlier host of this process is fine.
  if (RegisterClassA(&wc) == 0 && GetLastError() != (DWORD)ERROR_CLASS_ALREADY_EXISTS) return NULL;
  HWND hWnd = CreateWindowExA(0, kHostWindowClass, kHostWindowClass, WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                              NULL, NULL);
  // A layer without message-only windows still gets a plain hidden one.
  if (hWnd == NULL)
    hWnd = CreateWindowExA(0, kHostWindowClass, kHostWindowClass, WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
  return hWnd;
}

DWORD WINAPI WindowThread(LPVOID pParameter) {
  SimHost* pHost = static_cast<SimHost*>(pParameter);
  HWND hHostWindow = CreateHostWindow();
  AtomicStore(pHost->hHostWindow, hHostWindow);

  if (hHostWindow == NULL) {
    // Without it the thread could not be told to end: the module is not started.
    ULONG note = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "HostWindowMissing", {(ULONGLONG)GetLastError()},
                                    "the host window could not be made; init not called");
    SimHostRecordEnd(pHost, note, 0);
    AtomicStore(pHost->bInitResult, FALSE);
    SetEvent(pHost->hInitDone);
    return 1;
  }
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelMainInit", {(ULONGLONG)(ULONG_PTR)&pHost->api});
  BOOL bResult = pHost->module.MainInit(&pHost->api);
  SimHostRecordEnd(pHost, seq, (ULONGLONG)bResult);
  AtomicStore(pHost->bInitResult, bResult);
  SetEvent(pHost->hInitDone);

  MSG msg;
  for (;;) {
    BOOL got = GetMessageA(&msg, NULL, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  DestroyWindow(hHostWindow);
  return 0;
}

void EndWindowThread(SimHost* pHost) {
  HANDLE hThread = pHost->hWindowThread;
  if (hThread == NULL) return;
  HWND hHostWindow = AtomicLoad(pHost->hHostWindow);
  if (hHostWindow != NULL) PostMessageA(hHostWindow, kFinishMessage, 0, 0);
  if (WaitForSingleObject(hThread, kWindowThreadLimitMs) != WAIT_OBJECT_0) {
    ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "WindowThreadStuck", {}, "window thread terminated");
    TerminateThread(hThread, 0);
    SimHostRecordEnd(pHost, seq, 0);
  }
  CloseHandle(hThread);
  pHost->hWindowThread = NULL;
  AtomicStore(pHost->hHostWindow, (HWND)NULL);
}

template <class T>
T Export(HMODULE hModule, const char* pName) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(hModule, pName)));
}

}  // namespace

BOOL SimHostLoadModule(SimHost* pHost, const char* pName) {
  if (pHost == nullptr || pName == nullptr || pHost->moduleState != SIM_MODULE_NONE) return FALSE;
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "LoadLibraryA", {}, pName);
  HMODULE hModule = LoadLibraryA(pName);
  SimHostRecordEnd(pHost, seq, (ULONGLONG)(ULONG_PTR)hModule);
  if (hModule == NULL) return FALSE;

  SimModule& module = pHost->module;
  module.hModule = hModule;
  module.MainInit = Export<PFN_KestrelMainInit>(hModule, "KestrelMainInit");
  module.MainExit = Export<PFN_KestrelMainExit>(hModule, "KestrelMainExit");
  module.Control = Export<PFN_KestrelControl>(hModule, "KestrelControl");
  module.RegisterEvent = Export<PFN_KestrelRegisterEvent>(hModule, "KestrelRegisterEvent");
  module.UnregisterEvent = Export<PFN_KestrelUnregisterEvent>(hModule, "KestrelUnregisterEvent");
  module.EvaluateEventCompatibility =
      Export<PFN_KestrelEvaluateEventCompatibility>(hModule, "KestrelEvaluateEventCompatibility");
  module.DeviceCleanup = Export<PFN_KestrelDeviceCleanup>(hModule, "KestrelDeviceCleanup");
  module.DeviceControl = Export<PFN_KestrelDeviceControl>(hModule, "KestrelDeviceControl");
  if (module.MainInit == nullptr) {
    FreeLibrary(hModule);
    module = SimModule{};
    return FALSE;
  }
  pHost->pMainShare->hInstance = (HINSTANCE)hModule;
  pHost->moduleState = SIM_MODULE_LOADED;
  return TRUE;
}

BOOL SimHostInitModule(SimHost* pHost) {
  if (pHost == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(pHost->moduleCallLock);
  if (pHost->moduleState != SIM_MODULE_LOADED) return FALSE;
  pHost->hInitDone = CreateEventA(NULL, TRUE, FALSE, NULL);
  if (pHost->hInitDone == NULL) return FALSE;
  DWORD threadId = 0;
  pHost->hWindowThread = CreateThread(NULL, 0, WindowThread, pHost, 0, &threadId);
  if (pHost->hWindowThread == NULL) {
    CloseHandle(pHost->hInitDone);
    pHost->hInitDone = NULL;
    return FALSE;
  }
  pHost->dwWindowThreadId = threadId;
  SimRecordNameThread(&pHost->recorder, threadId, "window");
  // The init itself may take its time (it is the module's); no limit here. A
  // window thread that ends without answering counts as a refusal.
  HANDLE waits[2] = {pHost->hInitDone, pHost->hWindowThread};
  DWORD wait = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(pHost->hInitDone);
  pHost->hInitDone = NULL;
  BOOL bResult = wait == WAIT_OBJECT_0 ? AtomicLoad(pHost->bInitResult) : FALSE;
  pHost->moduleState = bResult ? SIM_MODULE_RUNNING : SIM_MODULE_REFUSED;
  if (!bResult) EndWindowThread(pHost);
  return bResult;
}

BOOL SimHostControl(SimHost* pHost, LONG lCode, PVOID pBuffer) {
  if (pHost == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(pHost->moduleCallLock);
  if (pHost->moduleState != SIM_MODULE_RUNNING || pHost->module.Control == nullptr) return FALSE;
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelControl",
                                 {(ULONGLONG)(LONGLONG)lCode, (ULONGLONG)(ULONG_PTR)pBuffer});
  BOOL bResult = pHost->module.Control(lCode, pBuffer);
  SimHostRecordEnd(pHost, seq, (ULONGLONG)bResult);
  return bResult;
}

BOOL SimHostExitModule(SimHost* pHost) {
  if (pHost == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(pHost->moduleCallLock);
  if (pHost->moduleState != SIM_MODULE_RUNNING) return FALSE;
  BOOL bResult = TRUE;
  if (pHost->module.MainExit != nullptr) {
    ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_MODULE, "KestrelMainExit", {});
    bResult = pHost->module.MainExit();
    SimHostRecordEnd(pHost, seq, (ULONGLONG)bResult);
  }
  EndWindowThread(pHost);
  // The list stops after the exit: the module may still queue during it.
  SimWorkItemListStop(&pHost->pMainShare->WorkItemList);
  pHost->moduleState = SIM_MODULE_EXITED;
  return bResult;
}

void SimHostUnloadModule(SimHost* pHost) {
  if (pHost == nullptr) return;
  std::lock_guard<std::mutex> guard(pHost->moduleCallLock);
  if (pHost->module.hModule == NULL) return;
  // A running module is never pulled out from under its own threads.
  if (pHost->moduleState == SIM_MODULE_RUNNING) return;
  // Queued routines of the module must not outlive its code.
  SimWorkItemListStop(&pHost->pMainShare->WorkItemList);
  FreeLibrary(pHost->module.hModule);
  pHost->module = SimModule{};
  pHost->moduleState = SIM_MODULE_NONE;
}
