// Inside the Win32 layer: what the core's own files share beyond objects.h (the
// sleepers of all waits, deadlines, the calling thread's record).
//
// The layer's locks, in the only order in which one is taken while another is held:
//   1. the window world's (WindowsLock);
//   2. objects' own, several only through WaitLocks (by address); a device file's
//      before its requests' (DeviceIo.h);
//   3. the watchers' lock (only watchers and notifiers that hold nothing below);
//   4. the thread table, then the sleep registry;
//   5. a thread's sleep record.
// A signal holds one object's lock, so unrelated objects never wait for each other.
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
// threads it concerns and no other. While asleep it is linked into the waiter list
// of each of its objects (under that object's lock) and is its thread's current
// sleep (under the thread's record lock).
struct Sleeper {
  std::atomic<uint32_t> woken{0};  // 1 once a wake reached it; the word it sleeps on
  std::span<const std::shared_ptr<Object>> objects;  // what the wait is for (may be none)
  // A wait that includes one object other processes change sleeps on that object's
  // shared word instead: waking it bumps that word.
  std::atomic<uint32_t>* sharedWord = nullptr;
  WaitLink links[MAXIMUM_WAIT_OBJECTS];  // one in the waiter list of each of `objects`
};
// Sleeps (no lock held) while the word is 0, until woken, `until` (none: no limit),
// or for no reason at all: the caller looks again.
void SleepOnWord(std::atomic<uint32_t>* word, const Clock::time_point* until);
// The same on a word other processes share, while it still reads `seen`.
void SleepOnSharedWord(std::atomic<uint32_t>* word, uint32_t seen, const Clock::time_point* until);
// Under the locks of all of sleeper->objects.
void LinkSleeperLocked(Sleeper* sleeper);
void UnlinkSleeperLocked(Sleeper* sleeper);
// Marks the sleep woken and wakes its thread (now, or through `wakes`).
void WakeSleeper(const Sleeper* sleeper, PendingWakes* wakes);

// A thread's sleep record: what other threads see of its sleeps. The wake of a
// thread by its id (a message for it, its termination) and the quiet query go
// through it. Every thread that ever sleeps in the layer has one, found by its id
// in the sleep registry.
struct ThreadSleeps {
  LayerLock lock;
  // Under `lock`:
  const Sleeper* current = nullptr;  // its sleep now, if any
  int asleep = 0;                    // in WaitOnce()
  bool timed = false;                // the current sleep has a deadline (or polls)
};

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

// The shared word a wait sleeps on (Object::SharedWakeWord), read before the
// wait last looked at its objects: a change since then has moved it.
struct SharedWake {
  std::atomic<uint32_t>* word = nullptr;
  uint32_t seen = 0;
  bool recheck = false;  // an object ChangesUnannounced(): look again every kUnannouncedRecheck
};
constexpr std::chrono::milliseconds kUnannouncedRecheck{250};

// Sleeps once (`locks` held on entry and on return) until woken, the deadline or,
// when `poll`, a short polling interval. A wait for `objects` (whose locks
// `locks` holds) is also woken when one of them is signalled, and with `shared`
// when that word moves. False when the deadline has passed (and is not held for
// the other threads).
bool WaitOnce(WaitLocks& locks, const Deadline& deadline, bool poll,
              std::span<const std::shared_ptr<Object>> objects = {}, const SharedWake* shared = nullptr);

// Another thread CreateThread made is running, or was woken and has not yet run.
// Any lock but the thread table's and a thread record's may be held.
bool OtherThreadsBusy();

// The calling thread goes to sleep in WaitOnce() (its record) or wakes (NULL);
// tests watch this to know a thread is blocked. `timed`: the sleep ends by itself
// (a deadline or polling), so the thread is not settled. A thread that
// TerminateThread marked finds its sleep woken at once.
void NoteBlocked(Sleeper* sleeper, bool timed = false);

// Parks the calling thread for good (releasing `locks` first) when TerminateThread
// marked it; every wait looks before it sleeps and after it woke.
void ParkMarkedThread(WaitLocks& locks);
inline void ParkIfTerminated(WaitLocks& locks) {
  if (TerminationMarked()) ParkMarkedThread(locks);
}

// Mutex ownership ends with the thread (ExitThread, return, TerminateThread); the
// waiters of the mutexes the calling thread abandons are woken.
void AbandonMutexesOfThisThread();
// A thread's windows and queue go when it ends; senders waiting on it are released
// and woken.
void DropThreadWindows(DWORD threadId);
// Runs the thread-exit hooks for a thread (no lock held).
void RunThreadExitHooks(DWORD threadId);

}  // namespace kw
