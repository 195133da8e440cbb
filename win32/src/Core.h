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
  Sleeper* prev = nullptr;
  Sleeper* next = nullptr;
};
// Sleeps (WaitLock() not held) while the word is 0, until woken, `until` (none:
// no limit), or for no reason at all: the caller looks again.
void SleepOnWord(std::atomic<uint32_t>* word, const Clock::time_point* until);
void AddSleeperLocked(Sleeper* sleeper);
void RemoveSleeperLocked(Sleeper* sleeper);

// A wait limit in the module's milliseconds, turned into a real point in time.
struct Deadline {
  bool infinite = true;
  Clock::time_point at{};
  static Deadline After(DWORD moduleMs);
  bool Passed() const { return !infinite && Clock::now() >= at; }
};

// Sleeps once (lock held on entry and on return) until woken, the deadline or,
// when `poll`, a short polling interval. A wait for `objects` is also woken when
// one of them is signalled. False when the deadline has passed.
bool WaitOnce(std::unique_lock<std::mutex>& lock, const Deadline& deadline, bool poll,
              std::span<const std::shared_ptr<Object>> objects = {});

// Under WaitLock(): the calling thread goes to sleep in WaitOnce() (its record) or
// wakes (NULL); tests watch this to know a thread is blocked. `timed`: the sleep
// ends by itself (a deadline or polling), so the thread is not settled.
void NoteBlockedLocked(const Sleeper* sleeper, bool timed = false);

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
