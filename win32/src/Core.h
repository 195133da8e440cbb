// Inside the Win32 layer: what the core's own files share beyond objects.h (the
// one condition variable of all waits, deadlines, the calling thread's record).
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "Objects.h"

namespace kw {

using Clock = std::chrono::steady_clock;

// Every blocking call of the layer sleeps on this one condition, under WaitLock().
std::condition_variable& WaitCondition();

// A wait limit in the module's milliseconds, turned into a real point in time.
struct Deadline {
  bool infinite = true;
  Clock::time_point at{};
  static Deadline After(DWORD moduleMs);
  bool Passed() const { return !infinite && Clock::now() >= at; }
};

// Sleeps once on WaitCondition() (lock held on entry and on return) until woken,
// the deadline or, when `poll`, a short polling interval. False when the deadline
// has passed.
bool WaitOnce(std::unique_lock<std::mutex>& lock, const Deadline& deadline, bool poll);

// Under WaitLock(): the calling thread goes to sleep in WaitOnce() (true) or
// wakes (false); tests watch this to know a thread is blocked. `timed`: the
// sleep ends by itself (a deadline or polling), so the thread is not settled.
void NoteBlockedLocked(bool asleep, bool timed = false);

// Under WaitLock(): parks the calling thread for good (releasing the lock first)
// when TerminateThread marked it.
void ParkIfTerminatedLocked(std::unique_lock<std::mutex>& lock);

// Mutex ownership ends with the thread (ExitThread, return, TerminateThread).
void AbandonMutexesOfThreadLocked(DWORD threadId);
// A thread's windows and queue go when it ends; senders waiting on it are released.
void DropThreadWindowsLocked(DWORD threadId);
// Runs the thread-exit hooks for a thread (not under WaitLock).
void RunThreadExitHooks(DWORD threadId);

}  // namespace kw
