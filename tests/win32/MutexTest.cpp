// Mutexes: ownership, recursion, abandonment, names.
#include <gtest/gtest.h>

#include "LayerTestUtil.h"

using namespace layertest;

// Checks which thread may take and release a mutex, what a waiter gets once the owning thread has
// ended, and what a second creation under the same name returns. Ownership belongs to a thread, so
// tests that need a second party run a Body through Start. They wait for that thread's handle with
// Signalled and only then read the variables its lambda wrote by reference. The bodies just record
// results; the expectations are checked on the test thread.
TEST(Mutex, OwnerTakesItRecursivelyAndReleasesAsOftenAsTaken) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // Creating with TRUE already counts as one acquisition, so these two waits raise the count to 3.
  // The loop's three releases bring it back to 0, and the fourth finds no owner.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ReleaseMutex(mutex)) << i;
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}

TEST(Mutex, AnotherThreadCanNeitherTakeNorReleaseAnOwnedMutex) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  DWORD waitResult = 0, releaseResult = 0, releaseError = 0;
  Body body{[&] {
    waitResult = WaitForSingleObject(mutex, 0);
    releaseResult = DWORD(ReleaseMutex(mutex));
    // The last error is kept per thread, so it must be saved here; the test thread would read its
    // own.
    releaseError = GetLastError();
    return DWORD(0);
  }};
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(thread));
  EXPECT_EQ(waitResult, WAIT_TIMEOUT);
  EXPECT_EQ(releaseResult, DWORD(FALSE));
  EXPECT_EQ(releaseError, DWORD(ERROR_NOT_OWNER));
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(thread);
  CloseHandle(mutex);
}

TEST(Mutex, ReleasingAFreeMutexFails) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}

// How the owner thread ends.
enum class End { Return, ExitThread, Terminated };

class AbandonedMutex : public ::testing::TestWithParam<End> {};

TEST_P(AbandonedMutex, NextWaiterGetsAbandonedAndOwnsIt) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE owned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE endNow = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const End end = GetParam();
  Body ownerBody{[&] {
    if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return DWORD(1);
    SetEvent(owned);
    // An owner to be terminated waits without a limit, so it cannot time out and end by itself
    // with code 5 first.
    WaitForSingleObject(endNow, end == End::Terminated ? INFINITE : Limit());
    if (end == End::ExitThread) ExitThread(5);
    return DWORD(5);
  }};
  DWORD waiterResult = 0;
  Body waiterBody{[&] {
    waiterResult = WaitForSingleObject(mutex, Limit());
    DWORD again = WaitForSingleObject(mutex, 0);  // it owns the mutex now
    // Two releases match the two successful waits, the abandoned one included, and leave the mutex
    // free for the test thread's later check.
    ReleaseMutex(mutex);
    ReleaseMutex(mutex);
    return again;
  }};
  HANDLE owner = Start(ownerBody);
  // The waiter may start only once the owner holds the mutex; otherwise it could take the free
  // mutex and never see an abandonment.
  ASSERT_TRUE(Signalled(owned));
  HANDLE waiter = Start(waiterBody);
  // Both are blocked: the owner holding the mutex, the waiter waiting for it.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(owner, Limit()));
  ASSERT_TRUE(kwin32::WaitThreadBlocked(waiter, Limit()));
  if (end == End::Terminated) {
    ASSERT_TRUE(TerminateThread(owner, 5));
  } else {
    SetEvent(endNow);
  }
  ASSERT_TRUE(Signalled(owner));
  ASSERT_TRUE(Signalled(waiter));
  EXPECT_EQ(waiterResult, WAIT_ABANDONED);
  DWORD again = 0, ownerCode = 0;
  // The waiter returns the result of its second wait as its exit code, so this reads that wait's
  // outcome.
  GetExitCodeThread(waiter, &again);
  EXPECT_EQ(again, WAIT_OBJECT_0);
  GetExitCodeThread(owner, &ownerCode);
  EXPECT_EQ(ownerCode, 5u);
  // Released properly this time: no longer abandoned.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  if (end == End::Terminated) SetEvent(endNow);  // the parked owner must stay parked
  for (HANDLE h : {owner, waiter, mutex, owned, endNow}) CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(OwnerEnds, AbandonedMutex,
                         ::testing::Values(End::Return, End::ExitThread, End::Terminated));

TEST(Mutex, ANamedMutexOpenedAgainIsNotOwnedBySecondCreator) {
  const char* name = "KwTestMutex_Named";
  HANDLE first = CreateMutexA(nullptr, TRUE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  DWORD createError = 0, waitResult = 0;
  Body body{[&] {
    HANDLE second = CreateMutexA(nullptr, TRUE, name);
    // Read before the wait below, which could replace the last error.
    createError = GetLastError();
    // Not given to this thread: the creator still owns it.
    waitResult = WaitForSingleObject(second, 0);
    CloseHandle(second);
    return DWORD(0);
  }};
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(thread));
  EXPECT_EQ(createError, DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(waitResult, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(first));
  CloseHandle(thread);
  CloseHandle(first);
}

// A free mutex, one the caller owns and an abandoned one are taken at the first
// look, without a sleep; each keeps its count and its abandonment, whichever wait
// takes it, and one that another thread holds still times out.
TEST(Mutex, TheFirstLookKeepsCountsAbandonmentAndOtherOwners) {
  enum class State { Free, Owned, Abandoned, HeldByOther };
  enum class Call { Single, Any, All };
  struct Case {
    const char* what;
    State state;
    Call call;
    DWORD limit;
    DWORD expected;
    int levels;  // how often the caller must release it afterwards
  } cases[] = {
      {"free, no limit", State::Free, Call::Single, 0, WAIT_OBJECT_0, 1},
      {"free, endless", State::Free, Call::Single, INFINITE, WAIT_OBJECT_0, 1},
      {"owned: one level more", State::Owned, Call::Single, 0, WAIT_OBJECT_0, 2},
      {"owned, wait for any", State::Owned, Call::Any, INFINITE, WAIT_OBJECT_0 + 1, 2},
      {"abandoned", State::Abandoned, Call::Single, 0, WAIT_ABANDONED, 1},
      {"abandoned, wait for any", State::Abandoned, Call::Any, INFINITE, WAIT_ABANDONED_0 + 1, 1},
      {"abandoned, wait for all", State::Abandoned, Call::All, INFINITE, WAIT_ABANDONED_0, 1},
      {"held by another, no limit", State::HeldByOther, Call::Single, 0, WAIT_TIMEOUT, 0},
      {"held by another, a short limit", State::HeldByOther, Call::Single, 1, WAIT_TIMEOUT, 0},
      {"held by another, wait for all", State::HeldByOther, Call::All, 1, WAIT_TIMEOUT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE mutex = CreateMutexA(nullptr, c.state == State::Owned, nullptr);
    // Signalled for a wait for all only: a wait for any must find the mutex.
    HANDLE event = CreateEventA(nullptr, TRUE, c.call == Call::All, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Body holder{[&] {
      if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return DWORD(1);
      // Abandoned: the thread ends owning it. Held: it keeps it until told.
      if (c.state == State::HeldByOther) WaitForSingleObject(release, Limit());
      return DWORD(0);
    }};
    HANDLE thread = nullptr;
    if (c.state == State::Abandoned || c.state == State::HeldByOther) {
      thread = Start(holder);
      if (c.state == State::Abandoned)
        ASSERT_TRUE(Signalled(thread));
      else
        ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
    }
    HANDLE both[] = {event, mutex};
    DWORD result = c.call == Call::Single ? WaitForSingleObject(mutex, c.limit)
                                          : WaitForMultipleObjects(2, both, c.call == Call::All, c.limit);
    EXPECT_EQ(result, c.expected);
    // The caller releases as often as it holds it, and once more fails.
    for (int i = 0; i < c.levels; ++i) EXPECT_TRUE(ReleaseMutex(mutex)) << i;
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    if (c.state == State::HeldByOther) {
      SetEvent(release);
      ASSERT_TRUE(Signalled(thread));
    }
    // Released in full, it is free and no longer abandoned.
    if (c.state != State::HeldByOther) {
      EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
      ReleaseMutex(mutex);
    }
    for (HANDLE h : {mutex, event, release, thread})
      if (h != nullptr) CloseHandle(h);
  }
}

// A thread's end abandons what it still owns, and only that, also when one of its
// mutexes went (its last handle closed) while owned and a new one took its place.
TEST(Mutex, AClosedOwnedMutexLeavesTheOwnersOtherMutexesAsTheyAre) {
  struct Case {
    const char* what;
    bool keepOwningTheNewOne;
    DWORD expected;  // what the next waiter gets for the new mutex
  } cases[] = {
      {"the new one released", false, WAIT_OBJECT_0},
      {"the new one still owned", true, WAIT_ABANDONED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE survivor = nullptr;
    bool released = true;
    Body owner{[&] {
      for (int i = 0; i < 8; ++i) {
        // Owned and closed: the object goes, and the next may take its address.
        HANDLE gone = CreateMutexA(nullptr, TRUE, nullptr);
        CloseHandle(gone);
      }
      survivor = CreateMutexA(nullptr, TRUE, nullptr);
      if (!c.keepOwningTheNewOne) released = ReleaseMutex(survivor) != FALSE;
      return DWORD(0);
    }};
    HANDLE thread = Start(owner);
    ASSERT_TRUE(Signalled(thread));
    EXPECT_TRUE(released);
    EXPECT_EQ(WaitForSingleObject(survivor, 0), c.expected);
    EXPECT_TRUE(ReleaseMutex(survivor));
    CloseHandle(survivor);
    CloseHandle(thread);
  }
}
