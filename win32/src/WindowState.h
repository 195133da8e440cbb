// Inside the Win32 layer: window classes, windows and the per-thread message
// queues, shared by windows.cpp and messages.cpp. Everything here is guarded by
// WindowsLock(), which a message wait holds as another wait holds its objects'
// locks; a thread is woken for its queue by its id (WakeThread).
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core.h"

namespace kw {

// A class belongs to the instance that registered it: (name, instance) is its key,
// the name compared without regard to case. The system's classes have no
// instance and serve every caller.
struct WindowClass {
  std::string name;
  WNDCLASSA fields{};  // as registered; the name pointer is not kept
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
  int windows = 0;
};
using ClassKey = std::pair<std::string, ULONG_PTR>;

struct Window {
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> windowClass;
  std::string title;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  DWORD ownerThread = 0;
  HWND parent = nullptr;
  bool messageOnly = false;
  bool destroying = false;  // WM_DESTROY is on its way; the window still exists
};

// A message sent from another thread, waiting for the owner thread to handle it.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD sender = 0;        // the thread waiting for the answer
  bool done = false;       // handled: result is valid
  bool failed = false;     // the window or its thread went first
  bool abandoned = false;  // the sender stopped waiting
  LRESULT result = 0;
};

struct ThreadQueue {
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  // Sent messages whose procedure is running on this thread right now.
  std::vector<std::shared_ptr<SentMessage>> handling;
  bool quit = false;
  int quitCode = 0;
};

struct WindowWorld {
  std::map<ClassKey, std::shared_ptr<WindowClass>> classes;
  std::map<std::string, std::shared_ptr<WindowClass>> systemClasses;  // by lower-case name
  std::unordered_map<ULONG_PTR, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, ThreadQueue> queues;
  ULONG_PTR nextWindow = 0x20004;
  ATOM nextAtom = 0xC000;
};

// Runs a window procedure: module code, called out of the layer.
inline LRESULT CallProcedure(WNDPROC procedure, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CallOut out;
  return procedure(hwnd, message, wParam, lParam);
}

// Taken before the thread registry's lock and a thread record's, never with an
// object's lock held.
LayerLock& WindowsLock();
// Under WindowsLock().
WindowWorld& Windows();
// The class `name` (or an atom) of `instance`, else the system's class of that
// name; null when there is none.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance);
// The class registered by `instance` alone (no system class); null when none.
std::shared_ptr<WindowClass> FindOwnClassLocked(LPCSTR name, HINSTANCE instance);
// The system's class of that name; null when none.
std::shared_ptr<WindowClass> FindSystemClassLocked(LPCSTR name);
std::string LowerClassName(const char* name);
std::shared_ptr<Window> FindWindowLocked(HWND hwnd);
ThreadQueue& QueueOfLocked(DWORD threadId);

// Under WindowsLock(), held by `locks`: handles the oldest message another thread
// sent to the calling thread, if any (the lock is released around the procedure).
// True when there was one.
bool HandleOneSentMessageLocked(WaitLocks& locks);

}  // namespace kw
