// Window classes and windows. Classes belong to the instance that registered
// them, windows to the thread that created them.
#include <algorithm>
#include <cctype>

#include "kwin32/kernel32.h"
#include "kwin32/testing.h"
#include "kwin32/user32.h"
#include "WindowState.h"

namespace kw {

namespace {

// Keeps one in-process table of window classes and windows behind the user32 calls that register
// classes and create, show, find and destroy windows. The functions ending in Locked work on the
// table from Windows() and expect the caller to hold WindowsLock(). Creation resolves a class,
// enters the window in the table and then drives its procedure through the setup messages;
// destruction sends the closing messages and then takes the window out. Window procedures run with
// the lock released, because they are free to call back into these same functions.
bool IsAtom(LPCSTR name) {
  ULONG_PTR value = reinterpret_cast<ULONG_PTR>(name);
  return value != 0 && value < 0x10000;
}

// The classes the system offers every caller, as a real user32 does.
const char* const kSystemClasses[] = {"Button", "ComboBox", "Edit", "ListBox", "ScrollBar", "Static"};

// Takes the world as a parameter because it runs inside the initializer of Windows(): calling
// Windows() from here would re-enter a static that is still being built. The instance stays null,
// which marks a system class.
void AddSystemClassesLocked(WindowWorld& world) {
  for (const char* name : kSystemClasses) {
    auto windowClass = std::make_shared<WindowClass>();
    windowClass->name = name;
    windowClass->procedure = &DefWindowProcA;
    windowClass->fields.lpfnWndProc = &DefWindowProcA;
    // Atoms come from the same counter that registered classes use: from 0xC000 the six names take
    // 0xC000 to 0xC005, so the first registered class gets 0xC006.
    windowClass->atom = world.nextAtom++;
    world.systemClasses.emplace(LowerClassName(name), windowClass);
  }
}

// The window goes, and with it what was posted to it and not yet taken.
void ForgetWindowLocked(const std::shared_ptr<Window>& window) {
  // The caller must hold its own reference, not the one stored in the table, since the erase below
  // destroys that one while `window` is still read.
  WindowWorld& world = Windows();
  // The class count drops only if the erase really removed an entry, so forgetting the same window
  // twice does not count it down twice. UnregisterClassA relies on this count.
  if (world.windows.erase(reinterpret_cast<ULONG_PTR>(window->handle)) && window->windowClass)
    --window->windowClass->windows;
  // Looked up with find rather than QueueOfLocked, which would create a queue for a thread that
  // has none.
  auto queue = world.queues.find(window->ownerThread);
  if (queue == world.queues.end()) return;
  std::deque<MSG>& posted = queue->second.posted;
  posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window->handle; }),
               posted.end());
}

// Two 16-bit values in one LPARAM, as WM_SIZE and WM_MOVE carry them.
LPARAM PackPair(LONG low, LONG high) { return LPARAM((DWORD(WORD(low)) | (DWORD(WORD(high)) << 16))); }

// A window whose WM_NCCREATE said no: it gets only WM_NCDESTROY, then goes.
void ForgetRefusedWindow(const std::shared_ptr<Window>& window) {
  // Called before the lock is taken, as the procedure is module code and may come back for the
  // lock itself.
  CallProcedure(window->procedure, window->handle, WM_NCDESTROY, 0, 0);
  std::lock_guard guard(WindowsLock());
  ForgetWindowLocked(window);
}

}  // namespace

// Allocated once and not deleted, so the lock stays usable by threads still running while static
// objects are destroyed at exit.
LayerLock& WindowsLock() {
  static LayerLock* lock = new LayerLock;
  return *lock;
}

// The world is filled before the static is set, so the first caller already sees the system
// classes. Like the lock, it is not deleted.
WindowWorld& Windows() {
  static WindowWorld* world = [] {
    auto* made = new WindowWorld;
    AddSystemClassesLocked(*made);
    return made;
  }();
  return *world;
}

std::string LowerClassName(const char* name) {
  std::string key(name);
  // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F would be
  // where char is signed.
  for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A name is found directly by its key, but an atom needs a walk over the classes, since the map is
// not keyed by atom. The instance must match in both cases; a null name finds nothing.
std::shared_ptr<WindowClass> FindOwnClassLocked(LPCSTR name, HINSTANCE instance) {
  WindowWorld& world = Windows();
  if (IsAtom(name)) {
    for (auto& entry : world.classes)
      if (entry.second->atom == reinterpret_cast<ULONG_PTR>(name) && entry.second->instance == instance)
        return entry.second;
    return nullptr;
  }
  if (!name) return nullptr;
  auto found = world.classes.find(ClassKey(LowerClassName(name), reinterpret_cast<ULONG_PTR>(instance)));
  return found == world.classes.end() ? nullptr : found->second;
}

std::shared_ptr<WindowClass> FindSystemClassLocked(LPCSTR name) {
  WindowWorld& world = Windows();
  if (IsAtom(name)) {
    for (auto& entry : world.systemClasses)
      if (entry.second->atom == reinterpret_cast<ULONG_PTR>(name)) return entry.second;
    return nullptr;
  }
  if (!name) return nullptr;
  auto found = world.systemClasses.find(LowerClassName(name));
  return found == world.systemClasses.end() ? nullptr : found->second;
}

// The instance's own class comes first, so a module that registers "Button" gets its own one,
// while other instances still get the system's.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance) {
  std::shared_ptr<WindowClass> own = FindOwnClassLocked(name, instance);
  return own ? own : FindSystemClassLocked(name);
}

// The returned reference keeps the record readable after the lock is released, but not in the
// table: the window may be forgotten meanwhile.
std::shared_ptr<Window> FindWindowLocked(HWND hwnd) {
  WindowWorld& world = Windows();
  auto found = world.windows.find(reinterpret_cast<ULONG_PTR>(hwnd));
  return found == world.windows.end() ? nullptr : found->second;
}

// Creates an empty queue on a thread's first use. The reference survives the adding of other
// queues, since unordered_map does not move its elements, and ends when DropThreadWindows erases
// the entry.
ThreadQueue& QueueOfLocked(DWORD threadId) { return Windows().queues[threadId]; }

void DropThreadWindows(DWORD threadId) {
  // Declared before the guard, so it is destroyed after it: the lock is already released by then.
  PendingWakes wakes;
  std::lock_guard guard(WindowsLock());
  WindowWorld& world = Windows();
  // Collected first, because ForgetWindowLocked erases from the very map the loop walks.
  std::vector<std::shared_ptr<Window>> owned;
  for (auto& entry : world.windows)
    if (entry.second->ownerThread == threadId) owned.push_back(entry.second);
  // The thread is gone: its windows go without messages.
  for (auto& window : owned) ForgetWindowLocked(window);
  auto queue = world.queues.find(threadId);
  if (queue == world.queues.end()) return;
  // Senders waiting on this thread are let go; so are those whose message a
  // terminated thread may never come back from.
  auto release = [&wakes](SentMessage& message) {
    // Set before the wake, so that the sender finds the failure when it looks again; `done` stays
    // false, as there is no result to read.
    message.failed = true;
    WakeThread(message.sender, &wakes);
  };
  for (auto& message : queue->second.sent) release(*message);
  for (auto& message : queue->second.handling) release(*message);
  world.queues.erase(queue);
}

std::vector<HWND> TopLevelWindows() {
  std::lock_guard guard(WindowsLock());
  std::vector<HWND> result;
  for (auto& entry : Windows().windows) {
    const Window& window = *entry.second;
    // A window in destruction is still in the table until its last message returns, so it has to
    // be left out by its flag.
    if (!window.parent && !window.messageOnly && !window.destroying) result.push_back(window.handle);
  }
  // Oldest first, like the order they were created in.
  std::sort(result.begin(), result.end());
  return result;
}

// Returns 0 for a handle that is not in the table.
DWORD WindowThreadId(HWND hwnd) {
  std::lock_guard guard(WindowsLock());
  std::shared_ptr<Window> window = FindWindowLocked(hwnd);
  return window ? window->ownerThread : 0;
}

}  // namespace kw

KWIN32_API ATOM WINAPI RegisterClassA(const WNDCLASSA* lpWndClass) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("RegisterClassA")) return 0;
  // The order of the tests counts: the pointer is read for its first character only after null and
  // atom-sized values have been ruled out.
  if (!lpWndClass || !lpWndClass->lpszClassName || reinterpret_cast<ULONG_PTR>(lpWndClass->lpszClassName) < 0x10000 ||
      !*lpWndClass->lpszClassName || !lpWndClass->lpfnWndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard guard(kw::WindowsLock());
  kw::WindowWorld& world = kw::Windows();
  kw::ClassKey key(kw::LowerClassName(lpWndClass->lpszClassName),
                   reinterpret_cast<ULONG_PTR>(lpWndClass->hInstance));
  // Only registered classes are checked, under a lower-case name and the instance. "Main" and
  // "MAIN" clash within one instance, but two instances may both have "Main", and a system class
  // name may be taken too.
  if (world.classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto windowClass = std::make_shared<kw::WindowClass>();
  windowClass->name = lpWndClass->lpszClassName;
  windowClass->fields = *lpWndClass;
  // The caller's strings may be gone once this call returns, so neither pointer is kept; the name
  // lives on as the copy in `name`.
  windowClass->fields.lpszClassName = nullptr;
  windowClass->fields.lpszMenuName = nullptr;
  windowClass->procedure = lpWndClass->lpfnWndProc;
  windowClass->instance = lpWndClass->hInstance;
  windowClass->atom = world.nextAtom++;
  world.classes.emplace(key, windowClass);
  return windowClass->atom;
}

KWIN32_API BOOL WINAPI UnregisterClassA(LPCSTR lpClassName, HINSTANCE hInstance) {
  kw::LayerCall layerCall;
  std::lock_guard guard(kw::WindowsLock());
  // Looks only at registered classes, so a system class cannot be removed through this call.
  std::shared_ptr<kw::WindowClass> windowClass = kw::FindOwnClassLocked(lpClassName, hInstance);
  if (!windowClass) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The count is raised in CreateWindowExA and lowered in ForgetWindowLocked; a window whose
  // destruction is still under way therefore blocks the removal.
  if (windowClass->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  // The key is rebuilt from the stored name, because lpClassName may be an atom and then has no
  // text to read.
  kw::Windows().classes.erase(
      kw::ClassKey(kw::LowerClassName(windowClass->name.c_str()), reinterpret_cast<ULONG_PTR>(hInstance)));
  return TRUE;
}

KWIN32_API HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName,
                                       DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                       HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                       LPVOID lpParam) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("CreateWindowExA")) return nullptr;
  auto window = std::make_shared<kw::Window>();
  {
    // The lock covers the lookup and the entry into the table only; it has to be released before
    // the first message goes to the procedure.
    std::lock_guard guard(kw::WindowsLock());
    std::shared_ptr<kw::WindowClass> windowClass = kw::FindClassLocked(lpClassName, hInstance);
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
    // Handles start at 0x20004 and rise by 4 (then 0x20008, 0x2000C), so a smaller handle means an
    // older window. TopLevelWindows and FindWindowA depend on that for their order.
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
    // Entered before WM_NCCREATE is sent, so the procedure can already use its handle in other
    // calls. Each refusal below must take the window out again.
    world.windows.emplace(reinterpret_cast<ULONG_PTR>(window->handle), window);
  }
  CREATESTRUCTA create{};
  create.lpCreateParams = lpParam;
  create.hInstance = hInstance;
  create.hMenu = hMenu;
  create.hwndParent = hWndParent;
  // Position and size are passed as the caller gave them, CW_USEDEFAULT included, whereas the
  // window record holds 0 in its place.
  create.cy = nHeight;
  create.cx = nWidth;
  create.y = Y;
  create.x = X;
  create.style = LONG(dwStyle);
  create.lpszName = lpWindowName;
  create.lpszClass = lpClassName;
  create.dwExStyle = dwExStyle;
  // The platform's order: the non-client part first, then the window, then its
  // size and place. A procedure that does not forward WM_NCCREATE to
  // DefWindowProcA refuses the window, as it would on Windows.
  const HWND hwnd = window->handle;
  if (kw::CallProcedure(window->procedure, hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0) {
    kw::ForgetRefusedWindow(window);
    // Set after the clean-up, since the procedure that ran there may have changed the last error.
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  const int x = X == CW_USEDEFAULT ? 0 : X;
  const int y = Y == CW_USEDEFAULT ? 0 : Y;
  // Left, top, right and bottom: a 640 by 480 window at 10, 20 gives {10, 20, 650, 500}.
  RECT rect{x, y, x + window->width, y + window->height};
  // With FALSE as wParam, lParam points to a plain RECT that the procedure may change. WM_SIZE and
  // WM_MOVE below report whatever it leaves there.
  kw::CallProcedure(window->procedure, hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rect));
  if (kw::CallProcedure(window->procedure, hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    // The procedure refused: the window goes as any window goes.
    DestroyWindow(hwnd);
    SetLastError(ERROR_GEN_FAILURE);
    return nullptr;
  }
  // Width goes in the low word and height in the high one: 640 by 480 becomes 0x01E00280.
  kw::CallProcedure(window->procedure, hwnd, WM_SIZE, SIZE_RESTORED, kw::PackPair(rect.right - rect.left, rect.bottom - rect.top));
  kw::CallProcedure(window->procedure, hwnd, WM_MOVE, 0, kw::PackPair(rect.left, rect.top));
  // Clears whatever error the procedure calls above left behind.
  SetLastError(ERROR_SUCCESS);
  return hwnd;
}

KWIN32_API BOOL WINAPI DestroyWindow(HWND hWnd) {
  kw::LayerCall layerCall;
  std::shared_ptr<kw::Window> window;
  std::vector<HWND> children;
  {
    std::lock_guard guard(kw::WindowsLock());
    window = kw::FindWindowLocked(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    // The procedure must run on the thread that owns the window, so other threads are turned away
    // before anything is marked.
    if (window->ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // A procedure that destroys its window again while handling WM_DESTROY.
    if (window->destroying) return TRUE;
    window->destroying = true;
    // Handles are gathered instead of references: if the WM_DESTROY handler destroys a child
    // itself, the later call for it just fails its lookup.
    for (auto& entry : kw::Windows().windows)
      if (entry.second->parent == hWnd) children.push_back(entry.second->handle);
  }
  kw::CallProcedure(window->procedure, hWnd, WM_DESTROY, 0, 0);
  // Children go between the parent's two messages, each through this same function and thus with
  // its own children, so the parent still exists while they are destroyed.
  for (HWND child : children) DestroyWindow(child);
  kw::CallProcedure(window->procedure, hWnd, WM_NCDESTROY, 0, 0);
  // Only its own thread may look at it in a message wait, and that one is here.
  {
    std::lock_guard guard(kw::WindowsLock());
    kw::ForgetWindowLocked(window);
  }
  return TRUE;
}

KWIN32_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  kw::LayerCall layerCall;
  std::lock_guard guard(kw::WindowsLock());
  std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool wasVisible = window->visible;
  // Any command but SW_HIDE shows the window. The WS_VISIBLE bit is changed along with the flag so
  // that the two agree.
  window->visible = nCmdShow != SW_HIDE;
  if (window->visible)
    window->style |= WS_VISIBLE;
  else
    window->style &= ~WS_VISIBLE;
  // The result is the earlier visibility, not success: FALSE also comes back for a hidden window
  // that has just been shown.
  return wasVisible ? TRUE : FALSE;
}

KWIN32_API BOOL WINAPI IsWindow(HWND hWnd) {
  kw::LayerCall layerCall;
  std::lock_guard guard(kw::WindowsLock());
  return kw::FindWindowLocked(hWnd) ? TRUE : FALSE;
}

KWIN32_API DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  kw::LayerCall layerCall;
  DWORD owner = 0;
  {
    std::lock_guard guard(kw::WindowsLock());
    std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    owner = window->ownerThread;
  }
  // The table holds only windows created in this process, so the owner's process is the caller's
  // own. For an unknown window the pointer is left unwritten.
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return owner;
}

KWIN32_API LRESULT WINAPI DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  kw::LayerCall layerCall;
  (void)wParam;
  (void)lParam;
  // TRUE lets CreateWindowExA go on; the 0 returned for WM_CREATE further down does the same
  // there, as only -1 refuses.
  if (Msg == WM_NCCREATE) return TRUE;
  if (Msg == WM_CLOSE) {
    DestroyWindow(hWnd);
    return 0;
  }
  return 0;
}

namespace kwin32 {

WindowState WindowInfo(HWND hwnd) {
  WindowState state;
  std::lock_guard guard(kw::WindowsLock());
  std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hwnd);
  // An unknown window yields the default state, without `exists` being set.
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

// A null class or title matches any window, and both are compared without regard to case. Child
// and message-only windows are not found, nor those being destroyed.
KWIN32_API HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  kw::LayerCall layerCall;
  bool byAtom = lpClassName != nullptr && kw::IsAtom(lpClassName);
  std::string className = lpClassName != nullptr && !byAtom ? kw::LowerClassName(lpClassName) : std::string();
  std::string title = lpWindowName != nullptr ? kw::LowerClassName(lpWindowName) : std::string();
  std::lock_guard guard(kw::WindowsLock());
  HWND found = nullptr;
  for (auto& entry : kw::Windows().windows) {
    const kw::Window& window = *entry.second;
    if (window.parent || window.messageOnly || window.destroying) continue;
    // Guards the class reads in the next two tests, which a window without a class would otherwise
    // break.
    if (lpClassName != nullptr && !window.windowClass) continue;
    if (byAtom && window.windowClass->atom != reinterpret_cast<ULONG_PTR>(lpClassName)) continue;
    if (!byAtom && lpClassName != nullptr && kw::LowerClassName(window.windowClass->name.c_str()) != className) continue;
    if (lpWindowName != nullptr && kw::LowerClassName(window.title.c_str()) != title) continue;
    // Oldest first, as TopLevelWindows lists them.
    if (found == nullptr || window.handle < found) found = window.handle;
  }
  return found;
}
