// The runner's own checks around a scenario: settling reports what is busy, and
// what a scenario leaves behind fails it.
#include <gtest/gtest.h>

#include "ScenarioRun.h"
#include "Settle.h"
#include "SimTimer.h"
#include "SimWorkItems.h"
#include "TestSupport.h"
#include "kwin32/testing.h"

using namespace kstrsim;

namespace {

// The short limit is for settles that must fail while something is still running, so waiting for
// that failure costs only 50 ms.
constexpr unsigned kShortLimitMs = 50;
constexpr unsigned kLongLimitMs = testsupport::kWaitLimitMs;

DWORD WINAPI WaitOn(LPVOID event) {
  WaitForSingleObject((HANDLE)event, INFINITE);
  return 0;
}

DWORD WINAPI SleepLong(LPVOID) {
  Sleep(10000000);  // long even when scaled; the test ends it by terminating
  return 0;
}

void WINAPI NothingToDo(PVOID) {}

class KstrsimRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    run.file = "test.kss";
    run.options.quiet = true;
    ASSERT_TRUE(BeginRun(run));
  }
  // gtest calls TearDown even when the assertion in SetUp failed, so the host may still be null
  // here.
  void TearDown() override {
    if (run.host != nullptr) EndRun(run);
  }
  ScenarioRun run;
};

}  // namespace

TEST_F(KstrsimRunner, AQuietWorldSettlesAtOnce) {
  std::string busy;
  EXPECT_TRUE(SettleWorld(run, kLongLimitMs, &busy)) << busy;
  EXPECT_TRUE(EndRun(run)) << run.failure.instead;
}

TEST_F(KstrsimRunner, SettlingNamesTheThreadInATimedWait) {
  HANDLE thread = CreateThread(NULL, 0, SleepLong, NULL, 0, NULL);
  // Settling starts only once the thread is blocked inside its Sleep; a thread still on its way
  // there would not yet be in the timed wait that the message must name.
  ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, 1000000));
  std::string busy;
  EXPECT_FALSE(SettleWorld(run, kShortLimitMs, &busy));
  EXPECT_NE(busy.find("is in a timed wait"), std::string::npos) << busy;
  // With the sleeper gone, the same world must settle, which shows that this thread alone had kept
  // it busy.
  TerminateThread(thread, 0);
  CloseHandle(thread);
  EXPECT_TRUE(SettleWorld(run, kLongLimitMs, &busy)) << busy;
}

TEST_F(KstrsimRunner, SettlingWaitsForDriverCompletionsAndNamesThem) {
  bool ran = false;
  simworld::RunAfter(100000, [&ran] { ran = true; });  // one real second when scaled
  std::string busy;
  // The 50 ms run out long before the one real second of the completion, so the request is still
  // pending and gets named; the second settle has time to see it finish.
  EXPECT_FALSE(SettleWorld(run, kShortLimitMs, &busy));
  EXPECT_NE(busy.find("the drivers still complete 1 request(s)"), std::string::npos) << busy;
  EXPECT_TRUE(SettleWorld(run, kLongLimitMs, &busy)) << busy;
  EXPECT_TRUE(ran);
}

TEST_F(KstrsimRunner, AWorkItemNobodyRunsIsReported) {
  tWorkItemList* list = &run.host->pMainShare->WorkItemList;
  // Queued without its signal, the sleeping worker never hears of it.
  ASSERT_EQ(SimWorkItemAdd(list, NothingToDo, nullptr, FALSE), 1);
  std::string busy;
  // Even the long limit must end in failure, because waiting does not wake the worker.
  EXPECT_FALSE(SettleWorld(run, kLongLimitMs, &busy));
  EXPECT_NE(busy.find("the work-item list holds 1 item(s) that nobody runs"), std::string::npos) << busy;
}

TEST_F(KstrsimRunner, AHandleOrThreadLeftBehindFailsTheScenario) {
  HANDLE release = CreateEventA(NULL, TRUE, FALSE, NULL);
  // The event is unsignalled and manual-reset, so the thread stays blocked until SetEvent below,
  // well after EndRun has looked.
  HANDLE thread = CreateThread(NULL, 0, WaitOn, release, 0, NULL);
  EXPECT_FALSE(EndRun(run));
  EXPECT_EQ(run.failure.line, 0);
  EXPECT_NE(run.failure.instead.find("1 thread(s) still running"), std::string::npos) << run.failure.instead;
  EXPECT_NE(run.failure.instead.find("a handle left open: event"), std::string::npos) << run.failure.instead;
  EXPECT_NE(run.failure.instead.find("a handle left open: thread"), std::string::npos) << run.failure.instead;
  SetEvent(release);
  // The thread has to be finished before the event it waits on is closed.
  EXPECT_TRUE(testsupport::WaitSignalled(thread));
  CloseHandle(thread);
  CloseHandle(release);
}
