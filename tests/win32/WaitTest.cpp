// WaitForSingleObject and WaitForMultipleObjects.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "LayerTestUtil.h"

using namespace layertest;

// The events are auto-reset (second argument FALSE), so a successful wait also resets the event it
// took. They are set in the order 2, then 1, which shows that the array index decides and not the
// order of the signals.
TEST(Wait, LowestSignalledIndexWinsAndOnlyThatObjectIsTaken) {
  HANDLE events[3];
  for (HANDLE& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetEvent(events[2]);
  SetEvent(events[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Zero-limit waits act as probes here: event 1 was consumed by the wait above and times out,
  // while event 2 must still hold its signal.
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(Wait, AbandonedMutexReportsItsIndex) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  Body body{[&] { return WaitForSingleObject(mutex, 0); }};  // ends while owning it
  HANDLE thread = Start(body);
  // The thread has to be finished before the wait below. While it still ran, the mutex would be
  // owned rather than abandoned, and the wait would time out.
  ASSERT_TRUE(Signalled(thread));
  HANDLE both[] = {event, mutex};
  // The mutex sits at index 1, hence WAIT_ABANDONED_0 + 1. An abandoned result still hands
  // ownership to the waiter, which is why this thread releases the mutex next.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(mutex);
  for (HANDLE h : {event, mutex, thread}) CloseHandle(h);
}

TEST(Wait, TimesOutWhenNothingIsSignalled) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Zero only polls, while 1 and 20 go through a real timed wait; both paths have to end in the
  // same result.
  for (DWORD limit : {DWORD(0), DWORD(1), DWORD(20)}) {
    EXPECT_EQ(WaitForSingleObject(event, limit), WAIT_TIMEOUT) << limit;
    EXPECT_EQ(WaitForMultipleObjects(1, &event, FALSE, limit), WAIT_TIMEOUT) << limit;
  }
  EXPECT_EQ(WAIT_TIMEOUT, 0x102u);
  CloseHandle(event);
}

TEST(Wait, BadHandlesAndCountsFail) {
  // Signalled and manual-reset, so it stays ready for every case. A wait that looked at it before
  // checking its arguments would return WAIT_OBJECT_0 instead of failing.
  HANDLE good = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  std::vector<HANDLE> tooMany(MAXIMUM_WAIT_OBJECTS + 1, good);
  // The handles and the count are separate so that they can disagree: "no handles" passes a good
  // array with count 0. "signalled then NULL" demands that the whole array is checked, although
  // index 0 alone could satisfy the wait.
  struct Case {
    const char* what;
    std::vector<HANDLE> handles;
    DWORD count;
    DWORD error;
  } cases[] = {
      {"NULL", {nullptr}, 1, ERROR_INVALID_HANDLE},
      {"closed", {closed}, 1, ERROR_INVALID_HANDLE},
      {"signalled then NULL", {good, nullptr}, 2, ERROR_INVALID_HANDLE},
      {"no handles", {good}, 0, ERROR_INVALID_PARAMETER},
      {"too many", tooMany, DWORD(tooMany.size()), ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that an error left by the previous one cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), FALSE, 0), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(good);
}

TEST(Wait, WaitAllTakesEveryObjectOnlyWhenAllAreSignalled) {
  HANDLE a = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[] = {a, b};
  SetEvent(a);
  // Only one of the two is signalled, so the wait for all times out and must leave that one
  // untouched.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // not taken by the failed wait
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // A wait for any finds nothing left, which proves that the successful wait for all reset both
  // events and not just the first.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Wait, AWaiterWakesWhenAnotherThreadSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Body body{[&] { return WaitForSingleObject(event, Limit()); }};
  HANDLE thread = Start(body);
  // Signalling only after the thread sleeps makes this a test of waking. Set earlier, the event
  // could be found ready and the thread would never block.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
  SetEvent(event);
  ASSERT_TRUE(Signalled(thread));
  DWORD result = 0;
  // The body returns its wait result, so the thread's exit code carries it back here.
  GetExitCodeThread(thread, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(thread);
  CloseHandle(event);
}

// A sleeper is woken by a signal of any object of its wait, whatever its index and
// kind; in a wait for all it sleeps on until the last one comes.
TEST(Wait, ASleeperWakesForAnyOfItsObjects) {
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Created owned by this thread, so the wait for all below cannot finish until this thread
  // releases it.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE anyOf[] = {first, second};
  Body any{[&] { return WaitForMultipleObjects(2, anyOf, FALSE, Limit()); }};
  HANDLE anyThread = Start(any);
  ASSERT_TRUE(kwin32::WaitThreadBlocked(anyThread, Limit()));
  // Index 1 is signalled on purpose: a sleeper registered only with its first object would stay
  // asleep.
  SetEvent(second);
  ASSERT_TRUE(Signalled(anyThread));
  DWORD result = 0;
  GetExitCodeThread(anyThread, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);

  HANDLE allOf[] = {first, mutex};
  Body all{[&] {
    DWORD got = WaitForMultipleObjects(2, allOf, TRUE, Limit());
    // Only the owner can release a mutex, so the thread does it itself; ending while it owned the
    // mutex would leave it abandoned.
    if (got == WAIT_OBJECT_0) ReleaseMutex(mutex);
    return got;
  }};
  HANDLE allThread = Start(all);
  ASSERT_TRUE(kwin32::WaitThreadBlocked(allThread, Limit()));
  SetEvent(first);
  // Woken by the event, it finds the mutex still owned here and sleeps again.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(allThread, Limit()));
  // A thread handle is signalled once the thread ends, so a timeout means the wait for all is
  // still pending.
  EXPECT_EQ(WaitForSingleObject(allThread, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(ReleaseMutex(mutex));
  ASSERT_TRUE(Signalled(allThread));
  GetExitCodeThread(allThread, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);  // taken with the mutex

  CloseHandle(anyThread);
  CloseHandle(allThread);
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(mutex);
}

// Each object's state has a lock of its own: while one object's lock is held,
// another thread still signals and waits on other objects, sleeping and being woken
// included. The test thread waits for it with the standard library only.
TEST(Wait, AnObjectsLockHoldsUpNoOtherObject) {
  HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE first = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE second = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE pair[] = {first, second};
  auto sleeperWokenBySignal = [&] {
    Body body{[&] { return WaitForSingleObject(first, Limit()); }};
    HANDLE thread = Start(body);
    bool woken = kwin32::WaitThreadBlocked(thread, Limit()) && SetEvent(first) && Signalled(thread);
    DWORD code = WAIT_FAILED;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return woken && code == WAIT_OBJECT_0;
  };
  struct Case {
    const char* what;
    std::function<bool()> run;
  } cases[] = {
      {"an event set and taken", [&] { return SetEvent(first) && WaitForSingleObject(first, 0) == WAIT_OBJECT_0; }},
      {"a mutex taken and released",
       [&] { return WaitForSingleObject(mutex, Limit()) == WAIT_OBJECT_0 && ReleaseMutex(mutex); }},
      {"a wait for any of two",
       [&] { return SetEvent(second) && WaitForMultipleObjects(2, pair, FALSE, 0) == WAIT_OBJECT_0 + 1; }},
      {"a wait for all of two",
       [&] { return SetEvent(first) && SetEvent(second) && WaitForMultipleObjects(2, pair, TRUE, 0) == WAIT_OBJECT_0; }},
      {"a sleeper woken by a signal", sleeperWokenBySignal},
      {"a thread message posted and taken",
       [&] {
         MSG msg{};
         return PostMessageA(nullptr, WM_USER, 0, 0) && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) &&
                msg.message == WM_USER;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    bool result = false;
    bool doneWhileHeld = false;
    std::thread other;
    ASSERT_TRUE(kwin32::WithObjectLocked(held, [&] {
      other = std::thread([&] {
        bool ran = c.run();
        std::lock_guard<std::mutex> guard(lock);
        result = ran;
        done = true;
        changed.notify_all();
      });
      std::unique_lock<std::mutex> guard(lock);
      doneWhileHeld = changed.wait_for(guard, std::chrono::milliseconds(testsupport::kWaitLimitMs), [&] { return done; });
    }));
    other.join();
    EXPECT_TRUE(doneWhileHeld);
    EXPECT_TRUE(result);
  }
  for (HANDLE h : {held, first, second, mutex}) CloseHandle(h);
}

// Waits for all of two mutexes named in opposite orders, and a wait for any of them,
// run against each other: each wait for all owns both at once, each wait for any
// exactly one, and no pair of waits ever holds up the other for good.
TEST(Wait, WaitsForAllAndForAnyInEveryOrderShareTheirObjects) {
  HANDLE first = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE second = CreateMutexA(nullptr, FALSE, nullptr);
  constexpr int kRounds = 2000;
  LONG volatile owners[2] = {0, 0};  // threads inside each mutex now
  LONG volatile faults = 0;
  auto enter = [&](int index) {
    if (InterlockedIncrement(&owners[index]) != 1) InterlockedIncrement(&faults);
  };
  auto leave = [&](int index) { InterlockedDecrement(&owners[index]); };
  auto waitAll = [&](HANDLE a, HANDLE b) {
    HANDLE both[] = {a, b};
    for (int round = 0; round < kRounds; ++round) {
      if (WaitForMultipleObjects(2, both, TRUE, Limit()) != WAIT_OBJECT_0) return DWORD(1);
      enter(0);
      enter(1);
      leave(1);
      leave(0);
      if (!ReleaseMutex(b) || !ReleaseMutex(a)) return DWORD(2);
    }
    return DWORD(0);
  };
  Body forward{[&] { return waitAll(first, second); }};
  Body backward{[&] { return waitAll(second, first); }};
  Body any{[&] {
    HANDLE both[] = {second, first};
    for (int round = 0; round < kRounds; ++round) {
      DWORD got = WaitForMultipleObjects(2, both, FALSE, Limit());
      if (got != WAIT_OBJECT_0 && got != WAIT_OBJECT_0 + 1) return DWORD(1);
      const int index = got == WAIT_OBJECT_0 ? 1 : 0;
      enter(index);
      leave(index);
      if (!ReleaseMutex(both[got - WAIT_OBJECT_0])) return DWORD(2);
    }
    return DWORD(0);
  }};
  HANDLE threads[] = {Start(forward), Start(backward), Start(any)};
  EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, Limit()), WAIT_OBJECT_0);
  for (HANDLE thread : threads) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
  }
  EXPECT_EQ(faults, 0);
  // A wait for any took only the one it reports: both are free again.
  HANDLE both[] = {first, second};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_TRUE(ReleaseMutex(second));
  CloseHandle(first);
  CloseHandle(second);
}
