// GetClassInfoA: what a registered window class holds, so a caller can tell
// whether a class of a given name is the one it means to use.
#include <string>

#include "kwin32/windows.h"
#include "WindowState.h"

KWIN32_API BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, WNDCLASSA* lpWndClass) {
  kw::LayerCall layerCall;
  if (lpClassName == nullptr || reinterpret_cast<ULONG_PTR>(lpClassName) < 0x10000 || lpWndClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(kw::WindowsLock());
  // Without an instance only the system's classes are looked at.
  std::shared_ptr<kw::WindowClass> found =
      hInstance ? kw::FindClassLocked(lpClassName, hInstance) : kw::FindSystemClassLocked(lpClassName);
  if (!found) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *lpWndClass = found->fields;
  lpWndClass->lpfnWndProc = found->procedure;
  lpWndClass->hInstance = found->instance;
  lpWndClass->lpszClassName = lpClassName;
  return TRUE;
}
