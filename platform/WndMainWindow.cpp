// The hidden main window that receives the device-change broadcasts.
#include "WndMgr.h"

HWND WndCreateMainWindow(HINSTANCE hInstance, WNDPROC lpfnWndProc, LPCSTR sName) {
  WNDCLASSA wc = {};
  wc.style = 0;
  wc.lpfnWndProc = lpfnWndProc;
  wc.hInstance = hInstance;
  wc.lpszClassName = sName;
  // A class left registered by an earlier window of this name serves as well, as
  // long as it runs this procedure. One left by an earlier load of the module
  // names a procedure that may be gone with it: that class is replaced, and while
  // it cannot be (a window still uses it) no window is made.
  if (RegisterClassA(&wc) == 0) {
    WNDCLASSA existing = {};
    if (GetClassInfoA(hInstance, sName, &existing) && existing.lpfnWndProc != lpfnWndProc &&
        (!UnregisterClassA(sName, hInstance) || RegisterClassA(&wc) == 0))
      return NULL;
  }

  // A zero-sized hidden tool window: never on screen, never in the task bar.
  HWND hWnd = CreateWindowExA(WS_EX_TOOLWINDOW, sName, sName, WS_POPUP, 0, 0, 0, 0, NULL, NULL, hInstance, NULL);
  if (hWnd != NULL) ShowWindow(hWnd, SW_HIDE);
  return hWnd;
}
