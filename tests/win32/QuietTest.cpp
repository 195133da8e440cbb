// Quiet detection: which threads of the layer are settled (asleep in a wait
// without a limit that nothing has woken) and which are not.
#include <gtest/gtest.h>

#include "LayerTestUtil.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace {

constexpr DWORD kRealLimitMs = testsupport::kWaitLimitMs;

struct Waiter {
  HANDLE first = CreateEventA(NULL, FALSE, FALSE, NULL);
  HANDLE second = CreateEventA(NULL, FALSE, FALSE, NULL);
  DWORD firstLimit = INFINITE;
  HANDLE thread = nullptr;
  DWORD id = 0;
  ~Waiter() {
    CloseHandle(first);
    CloseHandle(second);
    if (thread) CloseHandle(thread);
  }
};

DWORD WINAPI WaitTwice(LPVOID parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  WaitForSingleObject(waiter->first, waiter->firstLimit);
  WaitForSingleObject(waiter->second, INFINITE);
  return 0;
}

const char* StateOf(DWORD id) {
  for (const kwin32::ThreadActivity& thread : kwin32::UnsettledThreads())
    if (thread.id == id) return thread.state;
  return nullptr;
}

}  // namespace

TEST(LayerQuiet, AThreadInAnEndlessWaitIsSettledAndATimedWaitIsNot) {
  size_t before = kwin32::LiveThreadCount();
  Waiter endless;
  endless.thread = CreateThread(NULL, 0, WaitTwice, &endless, 0, &endless.id);
  Waiter timed;
  timed.firstLimit = 10000000;  // long even when scaled
  timed.thread = CreateThread(NULL, 0, WaitTwice, &timed, 0, &timed.id);
  ASSERT_NE(endless.thread, nullptr);
  ASSERT_NE(timed.thread, nullptr);
  EXPECT_EQ(kwin32::LiveThreadCount(), before + 2);

  ASSERT_TRUE(kwin32::WaitThreadBlocked(endless.thread, layertest::Limit()));
  ASSERT_TRUE(kwin32::WaitThreadBlocked(timed.thread, layertest::Limit()));
  EXPECT_STREQ(StateOf(timed.id), "in a timed wait");
  EXPECT_FALSE(kwin32::WaitThreadsSettled(1));

  // The timed one moves on to an endless wait: now both are settled.
  SetEvent(timed.first);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  EXPECT_EQ(StateOf(endless.id), nullptr);
  EXPECT_EQ(StateOf(timed.id), nullptr);

  SetEvent(endless.first);
  SetEvent(endless.second);
  SetEvent(timed.second);
  EXPECT_EQ(WaitForSingleObject(endless.thread, layertest::Limit()), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timed.thread, layertest::Limit()), WAIT_OBJECT_0);
  EXPECT_EQ(kwin32::LiveThreadCount(), before);
}

TEST(LayerQuiet, ASignalUnsettlesTheSleepersUntilTheySleepAgain) {
  Waiter waiter;
  waiter.thread = CreateThread(NULL, 0, WaitTwice, &waiter, 0, &waiter.id);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  // Any signal may be the sleeper's own: until it has looked, it is not settled.
  HANDLE unrelated = CreateEventA(NULL, TRUE, FALSE, NULL);
  SetEvent(unrelated);
  SetEvent(waiter.first);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  // It sleeps in its second wait now.
  EXPECT_EQ(WaitForSingleObject(waiter.thread, 0), (DWORD)WAIT_TIMEOUT);
  SetEvent(waiter.second);
  EXPECT_EQ(WaitForSingleObject(waiter.thread, layertest::Limit()), WAIT_OBJECT_0);
  CloseHandle(unrelated);
}

TEST(LayerQuiet, ASignalLeavesSleepersThatDoNotWaitForItSettled) {
  Waiter signalled;
  signalled.thread = CreateThread(NULL, 0, WaitTwice, &signalled, 0, &signalled.id);
  Waiter other;
  other.thread = CreateThread(NULL, 0, WaitTwice, &other, 0, &other.id);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  SetEvent(signalled.first);
  // Nothing woke the other one: it needs no look to be settled.
  EXPECT_EQ(StateOf(other.id), nullptr);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  EXPECT_EQ(WaitForSingleObject(other.thread, 0), (DWORD)WAIT_TIMEOUT);
  for (Waiter* waiter : {&signalled, &other}) {
    if (waiter != &signalled) SetEvent(waiter->first);
    SetEvent(waiter->second);
    EXPECT_EQ(WaitForSingleObject(waiter->thread, layertest::Limit()), WAIT_OBJECT_0);
  }
}

// A named event or mutex wakes the sleepers of this process that wait for it and no
// other. The test holds the lock of the other sleeper's event: a sleeper woken
// meanwhile could not go back to sleep, so it would stay unsettled.
TEST(LayerQuiet, NamedObjectsWakeOnlyTheirOwnWaiters) {
  Waiter waiter;
  waiter.thread = CreateThread(NULL, 0, WaitTwice, &waiter, 0, &waiter.id);
  HANDLE event = CreateEventA(NULL, FALSE, FALSE, "KwQuietNamedEvent");
  HANDLE mutex = CreateMutexA(NULL, TRUE, "KwQuietNamedMutex");
  ASSERT_NE(event, nullptr);
  ASSERT_NE(mutex, nullptr);
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
  ASSERT_TRUE(kwin32::WithObjectLocked(waiter.first, [&] {
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(StateOf(waiter.id), nullptr);
  }));
  // Both still do their own work.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetEvent(waiter.first);
  SetEvent(waiter.second);
  EXPECT_EQ(WaitForSingleObject(waiter.thread, layertest::Limit()), WAIT_OBJECT_0);
  CloseHandle(event);
  CloseHandle(mutex);
}

// A thread in an endless wait on a named event, or on a named mutex another thread
// owns, sleeps until the object changes: it is settled like any endless wait, and
// the set or the release still reaches it.
TEST(LayerQuiet, AnEndlessWaitOnANamedObjectIsSettled) {
  struct Case {
    const char* name;
    bool mutex;
  };
  for (const Case& c : {Case{"KwQuietSettledEvent", false}, Case{"KwQuietSettledMutex", true}}) {
    SCOPED_TRACE(c.name);
    HANDLE object = c.mutex ? CreateMutexA(NULL, TRUE, c.name) : CreateEventA(NULL, FALSE, FALSE, c.name);
    ASSERT_NE(object, nullptr);
    layertest::Body body{[&] {
      DWORD result = WaitForSingleObject(object, INFINITE);
      if (c.mutex && result == WAIT_OBJECT_0) ReleaseMutex(object);
      return result;
    }};
    DWORD id = 0;
    HANDLE thread = layertest::Start(body, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, layertest::Limit()));
    ASSERT_TRUE(kwin32::WaitThreadsSettled(kRealLimitMs));
    EXPECT_EQ(StateOf(id), nullptr);
    EXPECT_TRUE(c.mutex ? ReleaseMutex(object) : SetEvent(object));
    EXPECT_EQ(WaitForSingleObject(thread, layertest::Limit()), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, (DWORD)WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(object);
  }
}
