// The kernel-object table: stale handles, closing during a wait, leaks.
#include <gtest/gtest.h>

#include "LayerTestUtil.h"

using namespace layertest;

// Checks how handles behave once they are closed, made up, or closed while a thread waits on them,
// and that the live count follows creation and closing. Calls on a dead or bogus handle must fail,
// with ERROR_INVALID_HANDLE where the code is checked. Events serve as the plain test object.
TEST(HandleTable, StaleHandleFailsInsteadOfReachingANewerObject) {
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(CloseHandle(first));
  // Fill the table a little: none of the new handles may take the old value.
  HANDLE later[16];
  for (HANDLE& h : later) {
    // Created signalled, so a stale handle that reached one of these would make the wait below
    // succeed.
    h = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(h, first);
  }
  SetLastError(0);
  EXPECT_FALSE(SetEvent(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  // The three calls expect the same code, so it is zeroed before each one; otherwise the previous
  // failure's code would pass for this one's.
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  for (HANDLE h : later) CloseHandle(h);
}

TEST(HandleTable, BogusHandlesFailEveryCall) {
  // INVALID_HANDLE_VALUE is the current process's pseudo-handle, not a bogus one
  // (tests/behaviour checks it).
  const HANDLE bogus[] = {nullptr, reinterpret_cast<HANDLE>(ULONG_PTR(0x7FFF0001))};
  for (HANDLE h : bogus) {
    SCOPED_TRACE(reinterpret_cast<ULONG_PTR>(h));
    DWORD code = 0;
    struct Case {
      const char* call;
      // The calls are made while this table is initialised, and the loop below only looks at their
      // results.
      BOOL result;
    } cases[] = {
        {"CloseHandle", CloseHandle(h)},       {"SetEvent", SetEvent(h)},
        {"ResetEvent", ResetEvent(h)},         {"ReleaseMutex", ReleaseMutex(h)},
        {"TerminateThread", TerminateThread(h, 1)}, {"GetExitCodeThread", GetExitCodeThread(h, &code)},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.result) << c.call;
    // One call is repeated alone, because after the table the last error could come from any of
    // its entries.
    SetLastError(0);
    CloseHandle(h);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
}

TEST(HandleTable, ClosingAHandleWhileAnotherThreadWaitsOnItIsSafe) {
  HANDLE watched = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD result = 0;
  Body body{[&] {
    HANDLE both[] = {watched, release};
    result = WaitForMultipleObjects(2, both, FALSE, Limit());
    return DWORD(0);
  }};
  HANDLE thread = Start(body);
  ASSERT_NE(thread, nullptr);
  // The close has to come after the wait has begun; before that, the waiter would pass a handle
  // that is already invalid.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
  EXPECT_TRUE(CloseHandle(watched));
  // The waiter still holds the object; it goes on waiting and wakes normally.
  ASSERT_TRUE(SetEvent(release));
  ASSERT_TRUE(Signalled(thread));
  // Index 1 is release. The watched event was never set, so index 0 would mean that the close
  // itself woke the waiter.
  EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
  CloseHandle(thread);
  CloseHandle(release);
}

TEST(HandleTable, LiveHandleCountFollowsCreateAndClose) {
  // Only the difference is compared, as the process may hold other handles already.
  size_t before = kwin32::LiveHandleCount();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_EQ(kwin32::LiveHandleCount(), before + 2);
  CloseHandle(event);
  CloseHandle(mutex);
  EXPECT_EQ(kwin32::LiveHandleCount(), before);
}
