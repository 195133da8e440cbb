// A window class for the window and message tests whose procedure records what
// it receives.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "LayerTestUtil.h"

namespace layertest {

constexpr const char* kTestClass = "KwTestWindow";
// WM_USER + 1: answers wParam * 2. WM_USER + 2: sends WM_USER + 1 with wParam to
// the window in lParam and answers that answer + 1.
constexpr UINT kDouble = WM_USER + 1;
// With wParam 5 the inner send answers 10 and the relay 11, so a test can tell that both
// procedures ran.
constexpr UINT kRelay = WM_USER + 2;
// WM_USER + 4: sets the event in wParam, then waits for the event in lParam.
constexpr UINT kSignalThenWait = WM_USER + 4;

// Collects messages from every window of the test class. Window procedures run on the thread that
// owns the window while a test may read from another, so each access takes the lock.
class Recorder {
 public:
  struct Entry {
    HWND hwnd;
    UINT message;
    DWORD thread;
    LPVOID createParam;
    // An owned copy, because the name in CREATESTRUCTA need not outlive the message.
    std::string createName;
  };
  void Add(const Entry& e) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.push_back(e);
  }
  // Returns a copy, so a caller can walk it while other threads go on recording.
  std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
  }
  // Drops the entries only; the answer for WM_CREATE stays as it was set.
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
  }
  void SetCreateAnswer(LRESULT answer) {
    std::lock_guard<std::mutex> guard(lock_);
    createAnswer_ = answer;
  }
  LRESULT CreateAnswer() {
    std::lock_guard<std::mutex> guard(lock_);
    return createAnswer_;
  }

 private:
  std::mutex lock_;
  std::vector<Entry> entries_;
  LRESULT createAnswer_ = 0;
};

inline Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

inline LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Recorder::Entry entry{hwnd, message, GetCurrentThreadId(), nullptr, {}};
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    entry.createParam = create->lpCreateParams;
    entry.createName = create->lpszName ? create->lpszName : "";
  }
  // Recorded before the message is handled, so messages sent from within the handling follow it in
  // the list.
  TheRecorder().Add(entry);
  switch (message) {
    case WM_CREATE: return TheRecorder().CreateAnswer();
    case kDouble: return LRESULT(wParam * 2);
    case kRelay: return SendMessageA(reinterpret_cast<HWND>(lParam), kDouble, wParam, 0) + 1;
    case kSignalThenWait:
      SetEvent(reinterpret_cast<HANDLE>(wParam));
      // Blocks the window's thread without limit, so the test must set this event or the thread
      // never returns.
      return WaitForSingleObject(reinterpret_cast<HANDLE>(lParam), INFINITE);
    default: return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// The static initialiser runs once per process, even with several threads calling, so repeated
// calls do not attempt a duplicate registration.
inline void RegisterTestClass() {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = kTestClass;
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
}

// The window belongs to the calling thread, which is also the one that has to destroy it.
inline HWND NewTestWindow() {
  RegisterTestClass();
  return CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace layertest
