// GetClassInfoA: what a registered window class holds, so a caller can tell
// whether a class of a given name is the one it means to use.
#include <cctype>
#include <string>

#include "kwin32/windows.h"
#include "WindowState.h"

KWIN32_API BOOL WINAPI GetClassInfoA(HINSTANCE hInstance, LPCSTR lpClassName, WNDCLASSA* lpWndClass) {
  if (lpClassName == nullptr || reinterpret_cast<ULONG_PTR>(lpClassName) < 0x10000 || lpWndClass == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string key(lpClassName);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  auto found = kw::Windows().classes.find(key);
  if (found == kw::Windows().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *lpWndClass = WNDCLASSA{};
  lpWndClass->lpfnWndProc = found->second->procedure;
  lpWndClass->hInstance = hInstance;
  lpWndClass->lpszClassName = lpClassName;
  return TRUE;
}
