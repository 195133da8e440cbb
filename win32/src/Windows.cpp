// Window classes and windows. Classes belong to the process, windows to the
// thread that created them.
#include <algorithm>
#include <cctype>

#include "kwin32/kernel32.h"
#include "kwin32/testing.h"
#include "kwin32/user32.h"
#include "WindowState.h"

namespace kw {

namespace {

std::string ClassKey(const char* name) {
  std::string key(name);
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A class given by name or as an atom (a value below 0x10000).
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name) {
  WindowWorld& world = Windows();
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(name);
  if (value != 0 && value < 0x10000) {
    for (auto& entry : world.classes)
      if (entry.second->atom == value) return entry.second;
    return nullptr;
  }
  if (!name) return nullptr;
  auto found = world.classes.find(ClassKey(name));
  return found == world.classes.end() ? nullptr : found->second;
}

void ForgetWindowLocked(const std::shared_ptr<Window>& window) {
  WindowWorld& world = Windows();
  if (world.windows.erase(reinterpret_cast<ULONG_PTR>(window->handle)) && window->windowClass)
    --window->windowClass->windows;
}

}  // namespace

WindowWorld& Windows() {
  static WindowWorld* world = new WindowWorld;
  return *world;
}

std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
  WindowWorld& world = Windows();
  auto found = world.windows.find(reinterpret_cast<ULONG_PTR>(hwnd));
  return found == world.windows.end() ? nullptr : found->second;
}

ThreadQueue& QueueOfLocked(DWORD threadId) { return Windows().queues[threadId]; }

void DropThreadWindowsLocked(DWORD threadId) {
  WindowWorld& world = Windows();
  std::vector<std::shared_ptr<Window>> owned;
  for (auto& entry : world.windows)
    if (entry.second->ownerThread == threadId) owned.push_back(entry.second);
  // The thread is gone: its windows go without messages.
  for (auto& window : owned) ForgetWindowLocked(window);
  auto queue = world.queues.find(threadId);
  if (queue == world.queues.end()) return;
  // Senders waiting on this thread are let go.
  for (auto& message : queue->second.sent) message->failed = true;
  // A terminated thread may never come back from a procedure it is running.
  for (auto& message : queue->second.handling) message->failed = true;
  world.queues.erase(queue);
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard<std::mutex> guard(WaitLock());
  std::vector<HWND> result;
  for (auto& entry : Windows().windows) {
    const Window& window = *entry.second;
    if (!window.parent && !window.messageOnly && !window.destroying) result.push_back(window.handle);
  }
  // Oldest first, like the order they were created in.
  std::sort(result.begin(), result.end());
  return result;
}

DWORD WindowThreadId(HWND hwnd) {
  std::lock_guard<std::mutex> guard(WaitLock());
  std::shared_ptr<Window> window = FindWindowLocked(hwnd);
  return window ? window->ownerThread : 0;
}

}  // namespace kw

KWIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  if (kw::ConsumeFault("RegisterClassA")) return 0;
  if (!lpWndClass || !lpWndClass->lpszClassName || reinterpret_cast<ULONG_PTR>(lpWndClass->lpszClassName) < 0x10000 ||
      !*lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  kw::WindowWorld& world = kw::Windows();
  std::string key = kw::ClassKey(lpWndClass->lpszClassName);
  if (world.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto windowClass = std::make_shared<kw::WindowClass>();
  windowClass->name = lpWndClass->lpszClassName;
  windowClass->procedure = lpWndClass->lpfnWndProc;
  windowClass->atom = world.nextAtom++;
  world.classes.emplace(key, windowClass);
  return windowClass->atom;
}

KWIN32_API BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  (void)hInstance;
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  std::shared_ptr<kw::WindowClass> windowClass = kw::FindClassLocked(lpClassName);
  if (!windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (windowClass->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  kw::Windows().classes.erase(kw::ClassKey(windowClass->name.c_str()));
  return TRUE;
}

KWIN32_API HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam) {
  kw::CheckTerminated();
  if (kw::ConsumeFault("CreateWindowExA")) return nullptr;
  auto window = std::make_shared<kw::Window>();
  {
    std::lock_guard<std::mutex> guard(kw::WaitLock());
    std::shared_ptr<kw::WindowClass> windowClass = kw::FindClassLocked(lpClassName);
    if (!windowClass) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    if (hWndParent == HWND_MESSAGE) {
      window->messageOnly = true;
    } else if (hWndParent) {
      if (!kw::FindWindowLocked(hWndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      window->parent = hWndParent;
    }
    kw::WindowWorld& world = kw::Windows();
    window->handle = reinterpret_cast<HWND>(world.nextWindow);
    world.nextWindow += 4;
    window->windowClass = windowClass;
    window->procedure = windowClass->procedure;
    window->title = lpWindowName ? lpWindowName : "";
    window->style = dwStyle;
    window->exStyle = dwExStyle;
    window->width = nWidth == CW_USEDEFAULT ? 0 : nWidth;
    window->height = nHeight == CW_USEDEFAULT ? 0 : nHeight;
    window->visible = (dwStyle & WS_VISIBLE) != 0;
    window->ownerThread = GetCurrentThreadId();
    ++windowClass->windows;
    world.windows.emplace(reinterpret_cast<ULONG_PTR>(window->handle), window);
  }
  CREATESTRUCTA create{};
  create.lpCreateParams = lpParam;
  create.hInstance = hInstance;
  create.hMenu = hMenu;
  create.hwndParent = hWndParent;
  create.cy = nHeight;
  create.cx = nWidth;
  create.y = Y;
  create.x = X;
  create.style = LONG(dwStyle);
  create.lpszName = lpWindowName;
  create.lpszClass = lpClassName;
  create.dwExStyle = dwExStyle;
  if (window->procedure(window->handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // The procedure refused: the window goes as any window goes.
    DestroyWindow(window->handle);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return window->handle;
}

KWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd) {
  std::shared_ptr<kw::Window> window;
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> guard(kw::WaitLock());
    window = kw::FindWindowLocked(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (window->ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A procedure that destroys its window again while handling WM_DESTROY.
    if (window->destroying) return TRUE;
    window->destroying = true;
    for (auto& entry : kw::Windows().windows)
      if (entry.second->parent == hWnd) children.push_back(entry.second->handle);
  }
  window->procedure(hWnd, WM_DESTROY, 0, 0);
  for (HWND child : children) DestroyWindow(child);
  window->procedure(hWnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> guard(kw::WaitLock());
    kw::ForgetWindowLocked(window);
  }
  kw::WakeWaiters();
  return TRUE;
}

KWIN32_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasVisible = window->visible;
  window->visible = nCmdShow != SW_HIDE;
  if (window->visible)
    window->style |= WS_VISIBLE;
  else
    window->style &= ~WS_VISIBLE;
  return wasVisible ? TRUE : FALSE;
}

KWIN32_API BOOL WINAPI IsWindow(HWND hWnd) {
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  return kw::FindWindowLocked(hWnd) ? TRUE : FALSE;
}

KWIN32_API DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  DWORD owner = 0;
  {
    std::lock_guard<std::mutex> guard(kw::WaitLock());
    std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    owner = window->ownerThread;
  }
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return owner;
}

KWIN32_API LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  (void)wParam;
  (void)lParam;
  if (Msg == WM_CLOSE) {
    DestroyWindow(hWnd);
    return 0;
  }
  return 0;
}

namespace kwin32 {

WindowState WindowInfo(HWND hwnd) {
  WindowState state;
  std::lock_guard<std::mutex> guard(kw::WaitLock());
  std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hwnd);
  if (!window) return state;
  state.exists = true;
  state.className = window->windowClass ? window->windowClass->name : std::string();
  state.title = window->title;
  state.style = window->style;
  state.exStyle = window->exStyle;
  state.width = window->width;
  state.height = window->height;
  state.visible = window->visible;
  state.ownerThread = window->ownerThread;
  state.parent = window->parent;
  state.messageOnly = window->messageOnly;
  return state;
}

}  // namespace kwin32
