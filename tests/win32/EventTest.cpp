// Events: manual-reset and auto-reset, named events.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "LayerTestUtil.h"

using namespace layertest;

// Exercises events through create, set, reset and wait: first on one thread, with zero-timeout
// waits as probes, then with blocked waiter threads, then through names. The threaded tests get
// their waiters from StartWaiters and call WaitThreadBlocked before SetEvent, so that the set
// meets threads already waiting. Limit() bounds the blocking waits, so a lost wake-up fails the
// test instead of hanging it.
TEST(Event, SetWithNoWaiterStaysSignalledUntilTakenOrReset) {
  struct Case {
    BOOL manual;
    DWORD secondWait;
  } cases[] = {{FALSE, WAIT_TIMEOUT}, {TRUE, WAIT_OBJECT_0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    HANDLE event = CreateEventA(nullptr, c.manual, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The first wait uses up an auto-reset signal, so this one times out; a manual-reset event
    // satisfies both.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    // In the auto case the event is already unsignalled here, and resetting it must still succeed.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
  }
}

TEST(Event, InitialStateIsKept) {
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Starts `n` threads blocked on `event`; each counts itself in `woken` when released.
static std::vector<HANDLE> StartWaiters(int n, HANDLE event, std::atomic<int>& woken, Body& body) {
  // The lambda refers to the caller's counter and the threads point at the caller's body, so both
  // must live until the waiters have ended. A failed or timed-out wait returns 1 and is not
  // counted.
  body.run = [event, &woken] {
    if (WaitForSingleObject(event, Limit()) != WAIT_OBJECT_0) return DWORD(1);
    woken.fetch_add(1);
    return DWORD(0);
  };
  std::vector<HANDLE> threads;
  for (int i = 0; i < n; ++i) threads.push_back(Start(body));
  return threads;
}

TEST(Event, AutoResetReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<int> woken{0};
  Body body;
  std::vector<HANDLE> threads = StartWaiters(2, event, woken, body);
  for (HANDLE t : threads) ASSERT_TRUE(kwin32::WaitThreadBlocked(t, Limit()));
  ASSERT_TRUE(SetEvent(event));
  // Waiting on the threads shows which waiter won: if threads[0] ended, first is WAIT_OBJECT_0 and
  // the other is threads[1 - 0]; if threads[1] ended, it is threads[0].
  DWORD first = WaitForMultipleObjects(2, threads.data(), FALSE, Limit());
  ASSERT_LT(first, WAIT_OBJECT_0 + 2);
  // The other waiter is still blocked, and the set was used up.
  HANDLE other = threads[1 - (first - WAIT_OBJECT_0)];
  EXPECT_TRUE(kwin32::WaitThreadBlocked(other, Limit()));
  // A waiter counts itself before it returns, so its ended thread is already included.
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_TRUE(Signalled(other));
  EXPECT_EQ(woken.load(), 2);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(event);
}

TEST(Event, ManualResetReleasesEveryWaiter) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  Body body;
  std::vector<HANDLE> threads = StartWaiters(3, event, woken, body);
  for (HANDLE t : threads) ASSERT_TRUE(kwin32::WaitThreadBlocked(t, Limit()));
  ASSERT_TRUE(SetEvent(event));
  // TRUE waits for all three threads to end, after a single set.
  EXPECT_EQ(WaitForMultipleObjects(3, threads.data(), TRUE, Limit()), WAIT_OBJECT_0);
  EXPECT_EQ(woken.load(), 3);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(event);
}

TEST(Event, ANameOpensTheSameEventUntilItsLastHandleCloses) {
  const char* name = "KwTestEvent_Shared";
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // Asks for auto-reset and signalled, the opposite of the first call, so the waits below show
  // whose settings count.
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  // Same object, first creation's settings: not signalled, manual reset.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(second));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  // Both handles have to go before the name is free. With one left open, the next create would
  // find the old event, still signalled.
  CloseHandle(first);
  CloseHandle(second);
  HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, name);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
  CloseHandle(fresh);
}

TEST(Event, ANameHeldByAMutexIsRefused) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "KwTestName_Taken");
  ASSERT_NE(mutex, nullptr);
  // Events and mutexes share one set of names, so a name in use by another type is an error, not
  // an open.
  EXPECT_EQ(CreateEventA(nullptr, TRUE, FALSE, "KwTestName_Taken"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  CloseHandle(mutex);
}
