// Message queues, one per thread. A message sent to another thread's window waits
// in that thread's queue until the thread looks at its queue (GetMessageA,
// PeekMessageA, or while it waits in a send of its own, so that two threads
// sending to each other never deadlock).
#include <algorithm>

#include "kwin32/kernel32.h"
#include "kwin32/user32.h"
#include "WindowState.h"

namespace kw {

namespace {

// A queue that nobody reads must not grow without end.
constexpr size_t kPostedLimit = 10000;

bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Under WindowsLock(): takes (or, without `remove`, copies) the first posted message
// that passes the filters; WM_QUIT comes once nothing else does.
bool TakePostedLocked(ThreadQueue& queue, HWND hwnd, UINT first, UINT last, bool remove, MSG* out) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    bool windowMatches = !hwnd || (hwnd == reinterpret_cast<HWND>(LONG_PTR(-1)) ? it->hwnd == nullptr
                                                                                  : it->hwnd == hwnd);
    if (!windowMatches || !InRange(it->message, first, last)) continue;
    *out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (queue.quit && InRange(WM_QUIT, first, last)) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = WPARAM(queue.quitCode);
    out->time = GetTickCount();
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

bool PostLocked(HWND hwnd, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadQueue& queue = QueueOfLocked(threadId);
  if (queue.posted.size() >= kPostedLimit) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return false;
  }
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  queue.posted.push_back(msg);
  return true;
}

// Sends to one window and waits for the answer, handling messages sent to this
// thread meanwhile. False with the last error set when it fails or times out.
bool SendOne(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, const Deadline& deadline,
             LRESULT* result) {
  CheckTerminated();
  const DWORD self = GetCurrentThreadId();
  WaitLocks locks(&WindowsLock());
  locks.Lock();
  std::shared_ptr<Window> window = FindWindowLocked(hwnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  if (window->ownerThread == self) {
    WNDPROC procedure = window->procedure;
    locks.Unlock();
    *result = CallProcedure(procedure, hwnd, message, wParam, lParam);
    return true;
  }
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = self;
  QueueOfLocked(window->ownerThread).sent.push_back(sent);
  WakeThread(window->ownerThread, nullptr);
  bool deadlinePassed = false;
  for (;;) {
    ParkIfTerminated(locks);
    if (sent->done) {
      *result = sent->result;
      return true;
    }
    if (sent->failed) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (HandleOneSentMessageLocked(locks)) continue;
    if (deadlinePassed) {
      // The owner may still be handling it; the answer then goes nowhere.
      sent->abandoned = true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    deadlinePassed = !WaitOnce(locks, deadline, false);
  }
}

}  // namespace

bool HandleOneSentMessageLocked(WaitLocks& locks) {
  const DWORD self = GetCurrentThreadId();
  auto queue = Windows().queues.find(self);
  if (queue == Windows().queues.end() || queue->second.sent.empty()) return false;
  std::shared_ptr<SentMessage> sent = queue->second.sent.front();
  queue->second.sent.pop_front();
  if (sent->abandoned) return true;
  std::shared_ptr<Window> window = FindWindowLocked(sent->hwnd);
  if (!window) {
    sent->failed = true;
    WakeThread(sent->sender, nullptr);
    return true;
  }
  queue->second.handling.push_back(sent);
  WNDPROC procedure = window->procedure;
  locks.Unlock();
  LRESULT result = CallProcedure(procedure, sent->hwnd, sent->message, sent->wParam, sent->lParam);
  locks.Lock();
  // The queue may have gone meanwhile (the thread was terminated): look again.
  queue = Windows().queues.find(self);
  if (queue != Windows().queues.end()) {
    auto& handling = queue->second.handling;
    handling.erase(std::remove(handling.begin(), handling.end(), sent), handling.end());
  }
  sent->result = result;
  sent->done = true;
  WakeThread(sent->sender, nullptr);
  return true;
}

}  // namespace kw

KWIN32_API BOOL WINAPI PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("PostMessageA")) return FALSE;
  // Only the threads whose queues got the message are woken.
  kw::PendingWakes wakes;
  std::lock_guard guard(kw::WindowsLock());
  if (!hWnd) {
    // A thread message to the calling thread, which is not asleep.
    if (!kw::PostLocked(nullptr, GetCurrentThreadId(), Msg, wParam, lParam)) return FALSE;
  } else if (hWnd == HWND_BROADCAST) {
    for (auto& entry : kw::Windows().windows) {
      const kw::Window& window = *entry.second;
      if (!window.parent && !window.messageOnly && kw::PostLocked(window.handle, window.ownerThread, Msg, wParam, lParam))
        kw::WakeThread(window.ownerThread, &wakes);
    }
  } else {
    std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (!kw::PostLocked(hWnd, window->ownerThread, Msg, wParam, lParam)) return FALSE;
    kw::WakeThread(window->ownerThread, &wakes);
  }
  return TRUE;
}

KWIN32_API LRESULT WINAPI SendMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  kw::LayerCall layerCall;
  LRESULT result = 0;
  if (hWnd == HWND_BROADCAST) {
    for (HWND window : kw::TopLevelWindows()) kw::SendOne(window, Msg, wParam, lParam, kw::Deadline{}, &result);
    return 0;
  }
  if (!kw::SendOne(hWnd, Msg, wParam, lParam, kw::Deadline{}, &result)) return 0;
  return result;
}

KWIN32_API LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                              UINT uTimeout, PDWORD_PTR lpdwResult) {
  kw::LayerCall layerCall;
  (void)fuFlags;
  LRESULT result = 0;
  if (hWnd == HWND_BROADCAST) {
    for (HWND window : kw::TopLevelWindows())
      kw::SendOne(window, Msg, wParam, lParam, kw::Deadline::After(uTimeout), &result);
    if (lpdwResult) *lpdwResult = 0;
    return TRUE;
  }
  if (!kw::SendOne(hWnd, Msg, wParam, lParam, kw::Deadline::After(uTimeout), &result)) return 0;
  if (lpdwResult) *lpdwResult = DWORD_PTR(result);
  return TRUE;
}

KWIN32_API BOOL WINAPI GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  kw::LayerCall layerCall;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const DWORD self = GetCurrentThreadId();
  kw::WaitLocks locks(&kw::WindowsLock());
  locks.Lock();
  for (;;) {
    kw::ParkIfTerminated(locks);
    // A window filter must name a live window of this thread, now and later.
    if (hWnd && hWnd != reinterpret_cast<HWND>(LONG_PTR(-1))) {
      std::shared_ptr<kw::Window> window = kw::FindWindowLocked(hWnd);
      if (!window || window->ownerThread != self) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
      }
    }
    if (kw::HandleOneSentMessageLocked(locks)) continue;
    if (kw::TakePostedLocked(kw::QueueOfLocked(self), hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg))
      return lpMsg->message == WM_QUIT ? FALSE : TRUE;
    kw::WaitOnce(locks, kw::Deadline{}, false);
  }
}

KWIN32_API BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                    UINT wRemoveMsg) {
  kw::LayerCall layerCall;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kw::WaitLocks locks(&kw::WindowsLock());
  locks.Lock();
  while (kw::HandleOneSentMessageLocked(locks)) {
  }
  return kw::TakePostedLocked(kw::QueueOfLocked(GetCurrentThreadId()), hWnd, wMsgFilterMin, wMsgFilterMax,
                              (wRemoveMsg & PM_REMOVE) != 0, lpMsg)
             ? TRUE
             : FALSE;
}

KWIN32_API LRESULT WINAPI DispatchMessageA(const MSG* lpMsg) {
  kw::LayerCall layerCall;
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!lpMsg->hwnd) return 0;  // thread messages have no procedure
  WNDPROC procedure = nullptr;
  {
    std::lock_guard guard(kw::WindowsLock());
    std::shared_ptr<kw::Window> window = kw::FindWindowLocked(lpMsg->hwnd);
    if (!window) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (window->ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
    procedure = window->procedure;
  }
  return kw::CallProcedure(procedure, lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

KWIN32_API BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  kw::LayerCall layerCall;
  // No keyboard input reaches these queues, so there is never a character to make.
  (void)lpMsg;
  return FALSE;
}

KWIN32_API void WINAPI PostQuitMessage(int nExitCode) {
  kw::LayerCall layerCall;
  // The calling thread's own queue: nobody else sleeps on it.
  std::lock_guard guard(kw::WindowsLock());
  kw::ThreadQueue& queue = kw::QueueOfLocked(GetCurrentThreadId());
  queue.quit = true;
  queue.quitCode = nExitCode;
}
