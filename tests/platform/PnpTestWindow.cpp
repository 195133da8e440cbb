/*
 * Runs each test window on a thread of its own and records the device-change messages that reach
 * it. The constructor starts the thread and waits until the window was made or could not be made;
 * the thread then pumps messages, in the stalled mode only after Release. The procedure finds its
 * object through a thread-local pointer and stores changes under a lock, so the test thread can
 * read copies while more come in. The destructor releases the thread, posts the close and waits
 * for the thread before closing the handles.
 */
#include "PnpTestWindow.h"

#include <atomic>

#include "TestSupport.h"

namespace pnptest {

namespace {
thread_local TestWindow* t_window = nullptr;
std::atomic<TestWindow::Factory> g_factory{nullptr};

HWND DirectFactory(const char* name, WNDPROC proc) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  return CreateWindowExA(0, name, name, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

void TestWindow::SetFactory(Factory factory) { g_factory.store(factory); }

TestWindow::TestWindow(const std::string& name, Pump pump) : name_(name), pump_(pump) {
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, &TestWindow::ThreadMain, this, 0, nullptr);
  testsupport::WaitSignalled(ready_);
}

TestWindow::~TestWindow() {
  // A stalled thread must be released first, or it would never reach the posted close. The close
  // is posted because only the thread that made a window may destroy it.
  Release();
  if (hwnd_ != nullptr) PostMessageA(hwnd_, WM_CLOSE, 0, 0);
  testsupport::WaitSignalled(thread_);
  CloseHandle(thread_);
  CloseHandle(ready_);
  CloseHandle(release_);
}

DWORD WINAPI TestWindow::ThreadMain(LPVOID param) {
  auto* self = static_cast<TestWindow*>(param);
  // Set before the window is made, since the procedure already runs during creation.
  t_window = self;
  Factory factory = g_factory.load();
  self->hwnd_ = (factory ? factory : DirectFactory)(self->name_.c_str(), &TestWindow::Procedure);
  self->threadId_ = GetCurrentThreadId();
  // The handle and the thread id are written before this signal, so the constructor's caller can
  // read them without the lock.
  SetEvent(self->ready_);
  if (self->hwnd_ == nullptr) return 1;
  if (self->pump_ == Pump::Stalled) WaitForSingleObject(self->release_, INFINITE);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 0;
}

LRESULT CALLBACK TestWindow::Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TestWindow* self = t_window;
  if (msg == WM_DEVICECHANGE && self != nullptr) {
    // Record takes the lock itself and the mutex is not recursive, so the lock for the answer is
    // taken only afterwards.
    self->Record(wParam, lParam);
    std::lock_guard<std::mutex> lock(self->lock_);
    return wParam == DBT_DEVICEQUERYREMOVE ? self->queryRemoveAnswer_ : TRUE;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void TestWindow::Record(WPARAM wParam, LPARAM lParam) {
  DeviceChange c;
  c.event = wParam;
  c.threadId = GetCurrentThreadId();
  if (lParam != 0) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    c.hasRecord = true;
    c.recordSize = header->dbch_size;
    c.deviceType = header->dbch_devicetype;
    if (c.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
      const auto* b = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
      c.interfaceClass = b->dbcc_classguid;
      c.name = b->dbcc_name;
    } else if (c.deviceType == DBT_DEVTYP_HANDLE) {
      const auto* b = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(lParam);
      c.handle = b->dbch_handle;
      c.notify = b->dbch_hdevnotify;
    }
  }
  std::lock_guard<std::mutex> lock(lock_);
  changes_.push_back(c);
}

std::vector<DeviceChange> TestWindow::Changes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return changes_;
}

std::vector<WPARAM> TestWindow::Events() const {
  std::vector<WPARAM> events;
  for (const DeviceChange& c : Changes()) events.push_back(c.event);
  return events;
}

void TestWindow::SetQueryRemoveAnswer(LRESULT answer) {
  std::lock_guard<std::mutex> lock(lock_);
  queryRemoveAnswer_ = answer;
}

void TestWindow::Release() { SetEvent(release_); }

}  // namespace pnptest
