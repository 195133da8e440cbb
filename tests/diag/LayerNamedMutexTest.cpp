// Named mutexes seen by every process of the session.
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "TestSupport.h"
#include "kwin32/testing.h"

namespace diagtest {
namespace {

const int kLimitMs = (int)testsupport::kWaitLimitMs;

// Each case has a name of its own, so that no case meets the leftovers of another.
std::string UniqueName() {
  // The test's name separates the cases and the counter separates repeated calls within one
  // process, so the first name ends in _1 and the next in _2.
  static int counter = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("Local\\kw_test_") + info->name() + "_" + std::to_string(++counter);
}

HANDLE Create(const std::string& name, BOOL owned, DWORD* error) {
  // A marker value: ERROR_SUCCESS afterwards must have been set by CreateMutexA and cannot be left
  // over from an earlier call.
  SetLastError(12345);
  HANDLE handle = CreateMutexA(NULL, owned, name.c_str());
  *error = GetLastError();
  return handle;
}

TEST(NamedMutexTest, SecondProcessGetsAlreadyExistsAndNoOwnership) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE mine = Create(name, TRUE, &error);
  ASSERT_NE(mine, (HANDLE)NULL);
  EXPECT_EQ(error, (DWORD)ERROR_SUCCESS);

  // The child prints the error code of its own creation; 183 is ERROR_ALREADY_EXISTS.
  ChildProcess other({HelperPath(), "mutex-own", name});
  EXPECT_TRUE(other.WaitForLine("created 183", kLimitMs));
  EXPECT_TRUE(other.WaitForLine("owns 0", kLimitMs));
  other.Release();
  EXPECT_EQ(other.WaitForExit(kLimitMs), 0);
  EXPECT_TRUE(ReleaseMutex(mine));
  // The creation gave one level of ownership and the release above used it up, so a second release
  // must be refused.
  EXPECT_FALSE(ReleaseMutex(mine));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_OWNER);
  EXPECT_TRUE(CloseHandle(mine));
}

TEST(NamedMutexTest, SameProcessGetsAlreadyExistsAndTheSameMutex) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE first = Create(name, TRUE, &error);
  // Ownership is asked for again, but a request for initial ownership has no effect on a mutex
  // that already exists.
  HANDLE second = Create(name, TRUE, &error);
  EXPECT_EQ(error, (DWORD)ERROR_ALREADY_EXISTS);
  // One ownership level only, from the first creation; released through either handle.
  EXPECT_TRUE(ReleaseMutex(second));
  EXPECT_FALSE(ReleaseMutex(first));
  CloseHandle(first);
  CloseHandle(second);
}

TEST(NamedMutexTest, LivesUntilTheLastHandleInAnyProcessIsGone) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE mine = Create(name, FALSE, &error);
  ASSERT_EQ(error, (DWORD)ERROR_SUCCESS);
  ChildProcess holder({HelperPath(), "mutex-own", name});
  ASSERT_TRUE(holder.WaitForLine("created 183", kLimitMs));
  // From here the child's handle alone keeps the mutex alive.
  CloseHandle(mine);

  // The other process still holds it.
  mine = Create(name, TRUE, &error);
  EXPECT_EQ(error, (DWORD)ERROR_ALREADY_EXISTS);
  // This handle must go as well, or the creation at the end would find the old mutex again.
  CloseHandle(mine);
  holder.Release();
  // Waiting for the exit makes sure that the child's handle is gone before the name is used again.
  ASSERT_EQ(holder.WaitForExit(kLimitMs), 0);

  // Nobody holds it: a new mutex, owned by its creator.
  mine = Create(name, TRUE, &error);
  EXPECT_EQ(error, (DWORD)ERROR_SUCCESS);
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);
}

TEST(NamedMutexTest, OwnerProcessThatDiesAbandonsIt) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE mine = Create(name, FALSE, &error);
  ChildProcess taker({HelperPath(), "mutex-take", name, "die"});
  ASSERT_TRUE(taker.WaitForLine("took 0", kLimitMs));
  // A wait of zero only probes: the timeout shows that the child owns the mutex at this moment.
  EXPECT_EQ(WaitForSingleObject(mine, 0), (DWORD)WAIT_TIMEOUT);
  taker.Release();
  ASSERT_EQ(taker.WaitForExit(kLimitMs), 0);
  // WAIT_ABANDONED still hands over ownership, which is why the release below must succeed.
  EXPECT_EQ(WaitForSingleObject(mine, testsupport::kWaitLimitMs), (DWORD)WAIT_ABANDONED);
  // Owned now, and no longer abandoned for the next waiter.
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_EQ(WaitForSingleObject(mine, 0), (DWORD)WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);
}

TEST(NamedMutexTest, WaiterInAnotherProcessGetsItWhenReleased) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE mine = Create(name, TRUE, &error);
  ChildProcess taker({HelperPath(), "mutex-take", name});
  // It cannot have it while this process owns it.
  EXPECT_FALSE(taker.WaitForLine("took 0", 50));
  // The child's wait can end only after this release, so the "took 0" that follows proves the
  // handover between processes.
  EXPECT_TRUE(ReleaseMutex(mine));
  EXPECT_TRUE(taker.WaitForLine("took 0", kLimitMs));
  EXPECT_EQ(WaitForSingleObject(mine, 0), (DWORD)WAIT_TIMEOUT);
  taker.Release();
  EXPECT_EQ(taker.WaitForExit(kLimitMs), 0);
  // WAIT_OBJECT_0 and not WAIT_ABANDONED: the child gave the mutex back before it ended.
  EXPECT_EQ(WaitForSingleObject(mine, 0), (DWORD)WAIT_OBJECT_0);
  ReleaseMutex(mine);
  CloseHandle(mine);
}

DWORD WINAPI TakeAndEnd(LPVOID parameter) {
  // Returns without releasing, so the thread ends as owner. The wait's result becomes the thread's
  // exit code, which the test reads.
  return WaitForSingleObject((HANDLE)parameter, INFINITE);
}

TEST(NamedMutexTest, OwnerThreadThatEndsAbandonsIt) {
  std::string name = UniqueName();
  DWORD error = 0;
  HANDLE mutex = Create(name, FALSE, &error);
  HANDLE thread = CreateThread(NULL, 0, &TakeAndEnd, mutex, 0, NULL);
  ASSERT_NE(thread, (HANDLE)NULL);
  // The thread must have ended first: until then there is no final exit code, and the mutex is not
  // abandoned.
  ASSERT_TRUE(testsupport::WaitSignalled(thread));
  // Starts as 1 so that WAIT_OBJECT_0, which is 0, can only come from the call.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, (DWORD)WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, testsupport::kWaitLimitMs), (DWORD)WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(thread);
  CloseHandle(mutex);
}

}  // namespace
}  // namespace diagtest
