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
// On a shortened clock a limit is a few real milliseconds, less than a loaded
// machine may take to run the thread that would end the wait: there a passed
// deadline is held while another thread of the layer still runs or has been woken,
// up to kOverdueLimit of real time, so that a wait times out only once the others
// have done what they could (see WaitOnce).
struct Deadline {
  bool infinite = true;
  bool heldForOthers = false;
  Clock::time_point at{};
  static Deadline After(DWORD moduleMs);
  bool Passed() const { return !infinite && Clock::now() >= at; }
};
constexpr std::chrono::milliseconds kOverdueLimit{2000};
// Real time between looks of a thread in a wait without a limit (see WaitOnce).
constexpr std::chrono::milliseconds kUntimedLook{50};

// Sleeps once on WaitCondition() (lock held on entry and on return) until woken,
// the deadline or, when `poll`, a short polling interval. False when the deadline
// has passed (and is not held for the other threads).
bool WaitOnce(std::unique_lock<std::mutex>& lock, const Deadline& deadline, bool poll);

// Under WaitLock(): another thread CreateThread made is running, or was woken and
// has not yet run.
bool OtherThreadsBusyLocked();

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
