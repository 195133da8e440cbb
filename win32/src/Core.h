// Inside the Win32 layer: what the core's own files share beyond objects.h (the
// sleepers of all waits, deadlines, the calling thread's record).
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "Objects.h"

namespace kw {

using Clock = std::chrono::steady_clock;

// A thread asleep in WaitOnce(), on a word of its own, so that a signal wakes the
// threads it concerns and no other. Linked while asleep, under WaitLock().
struct Sleeper {
  std::atomic<uint32_t> woken{0};  // 1 once a wake reached it; the word it sleeps on
  std::span<const std::shared_ptr<Object>> objects;  // what the wait is for (may be none)
  DWORD threadId = 0;
  Sleeper* prev = nullptr;
  Sleeper* next = nullptr;
  WaitLink links[MAXIMUM_WAIT_OBJECTS];  // one in the waiter list of each of `objects`
};
// Sleeps (WaitLock() not held) while the word is 0, until woken, `until` (none:
// no limit), or for no reason at all: the caller looks again.
void SleepOnWord(std::atomic<uint32_t>* word, const Clock::time_point* until);
void AddSleeperLocked(Sleeper* sleeper);
void RemoveSleeperLocked(Sleeper* sleeper);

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

// Sleeps once (lock held on entry and on return) until woken, the deadline or,
// when `poll`, a short polling interval. A wait for `objects` is also woken when
// one of them is signalled. False when the deadline has passed (and is not held
// for the other threads).
bool WaitOnce(std::unique_lock<std::mutex>& lock, const Deadline& deadline, bool poll,
              std::span<const std::shared_ptr<Object>> objects = {});

// Under WaitLock(): another thread CreateThread made is running, or was woken and
// has not yet run.
bool OtherThreadsBusyLocked();

// Under WaitLock(): the calling thread goes to sleep in WaitOnce() (its record) or
// wakes (NULL); tests watch this to know a thread is blocked. `timed`: the sleep
// ends by itself (a deadline or polling), so the thread is not settled.
void NoteBlockedLocked(const Sleeper* sleeper, bool timed = false);

// Under WaitLock(): parks the calling thread for good (releasing the lock first)
// when TerminateThread marked it.
void ParkIfTerminatedLocked(std::unique_lock<std::mutex>& lock);

// Mutex ownership ends with the thread (ExitThread, return, TerminateThread); the
// waiters of the mutexes it abandons are woken.
void AbandonMutexesOfThreadLocked(DWORD threadId, PendingWakes* wakes);
// A thread's windows and queue go when it ends; senders waiting on it are released
// and woken.
void DropThreadWindowsLocked(DWORD threadId, PendingWakes* wakes);
// Runs the thread-exit hooks for a thread (not under WaitLock).
void RunThreadExitHooks(DWORD threadId);

}  // namespace kw
