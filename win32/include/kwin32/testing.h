// Test hooks of the Win32 layer. Not part of the Win32 API: only tests and the
// simulated world include this.
#pragma once
#ifdef KESTREL_MODULE_UNIT
#error "module code sees only the Win32 API of the layer"
#endif
#include <functional>
#include <string>
#include <vector>
#include "kwin32/types.h"
#include "kwin32/testing_diag.h"

#define KWIN32_TESTAPI __attribute__((visibility("default")))

namespace kwin32 {

// Time scale applied to Sleep, every wait limit and GetTickCount alike (KWIN32_TIME_SCALE).
KWIN32_TESTAPI double TimeScale();
KWIN32_TESTAPI void SetTimeScale(double scale);
// Added to every later GetTickCount reading, so tests can bring the 32-bit tick
// up to its wrap: SetTickOffset(0); SetTickOffset(0xFFFFFF00u - GetTickCount()).
KWIN32_TESTAPI void SetTickOffset(DWORD offset);

// Debugger output: captured lines (in order, the newest kDebugStringsKept) and
// whether they also go to stderr (KWIN32_DEBUG_STDERR=1).
constexpr size_t kDebugStringsKept = 200000;
KWIN32_TESTAPI void DebugOutputClear();
KWIN32_TESTAPI std::vector<std::string> DebugOutputLines();
// Called on the writing thread with every string, as it is kept (NULL: none). The
// observer must not write debugger output itself.
using DebugOutputObserver = void (*)(const char* text);
KWIN32_TESTAPI void SetDebugOutputObserver(DebugOutputObserver observer);

// Makes the next `count` calls of the named layer function fail with `error`.
KWIN32_TESTAPI void FailNext(const char* functionName, int count, DWORD error);
KWIN32_TESTAPI void FailClearAll();

// Waits (limit in the module's milliseconds, scaled) until a thread that
// TerminateThread marked has parked at its next entry into the layer.
KWIN32_TESTAPI bool WaitThreadParked(HANDLE thread, DWORD limitMs);

// Waits (limit in the module's milliseconds, scaled) until a thread the layer
// created is asleep in a blocking call of the layer (a wait, Sleep, a message
// wait, a send), so a test knows it is blocked before it acts.
KWIN32_TESTAPI bool WaitThreadBlocked(HANDLE thread, DWORD limitMs);

// Waits (limit in the module's milliseconds, scaled) until at least `count`
// threads are asleep in a blocking call of the layer (a wait, Sleep, a message
// wait), so a test knows a thread is blocked before it acts. Every thread of the
// process counts: take BlockedThreadCount() before starting the threads and wait
// for that number plus the new ones.
KWIN32_TESTAPI bool WaitUntilBlocked(size_t count, DWORD limitMs);
KWIN32_TESTAPI size_t BlockedThreadCount();

// Quiet detection, for runners that must know when the module has nothing left
// to do. A thread CreateThread made is settled while it sleeps in a wait of the
// layer without a time limit and no wake has reached it since it went to sleep
// (a signal of an object it waits for, a message posted or sent to it or answered
// for it, its termination). Ended and parked threads do not count.
struct ThreadActivity {
  DWORD id;
  const char* state;  // "running", "in a timed wait" or "woken"
};
// With `timedWaitsSettle`, a thread asleep in a timed wait that no wake has
// reached counts as settled too: a runner that must act while the module waits
// for a clock (an answer that never comes, a pause) knows it has got that far.
KWIN32_TESTAPI std::vector<ThreadActivity> UnsettledThreads(bool timedWaitsSettle = false);
// Waits (real milliseconds) until UnsettledThreads() would be empty; false on time-out.
KWIN32_TESTAPI bool WaitThreadsSettled(DWORD realLimitMs, bool timedWaitsSettle = false);
// Threads CreateThread made that have neither ended nor been parked (leak checks).
KWIN32_TESTAPI size_t LiveThreadCount();

// What a window keeps, for tests to check (exists is false for a handle that
// names no window).
struct WindowState {
  bool exists = false;
  std::string className;
  std::string title;
  DWORD style = 0;
  DWORD exStyle = 0;
  int width = 0;
  int height = 0;
  bool visible = false;
  DWORD ownerThread = 0;
  HWND parent = nullptr;
  bool messageOnly = false;
};
KWIN32_TESTAPI WindowState WindowInfo(HWND hwnd);

// SystemParametersInfoA: every call in order (value: the speed read or set), and
// the keyboard repeat speed the system holds (31 at the start).
struct SystemParameterCall {
  UINT action;
  UINT uiParam;
  DWORD value;
  UINT fWinIni;
  BOOL result;
  DWORD threadId;
};
KWIN32_TESTAPI std::vector<SystemParameterCall> SystemParameterCalls();
KWIN32_TESTAPI void SystemParameterCallsClear();
KWIN32_TESTAPI DWORD KeyboardSpeed();
KWIN32_TESTAPI void SetKeyboardSpeed(DWORD speed);

// Runs `body` while holding the lock that guards the waitable state and the waiters
// of the handle's object, so a test can show that waits and signals of other
// objects do not need it. False (body not run) when the handle names no object.
KWIN32_TESTAPI bool WithObjectLocked(HANDLE handle, const std::function<void()>& body);

// Number of live handles in the kernel-object table (leak checks in tests).
KWIN32_TESTAPI size_t LiveHandleCount();
// The live handles with their object's kind ("event", "mutex", "thread", "file",
// "section", "device", "registry key", "process", "object") and name ("" when unnamed), for
// leak reports that say what was left open.
struct LiveHandle {
  HANDLE handle;
  const char* kind;
  std::string name;
};
KWIN32_TESTAPI std::vector<LiveHandle> LiveHandles();

// The process heap's counters: blocks given out since the process began, and blocks
// not yet freed (a path that must not allocate leaves the first unchanged).
KWIN32_TESTAPI size_t HeapAllocationCount();
KWIN32_TESTAPI size_t HeapLiveBlockCount();

}  // namespace kwin32
