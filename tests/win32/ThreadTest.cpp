// Threads: start, exit codes, ExitThread, TerminateThread parking, ids, exit hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "LayerTestUtil.h"
#include "Objects.h"

using namespace layertest;

// Follows threads of the layer from start to end: ids, exit codes, the moment the handle is
// signalled, termination, and the hooks that run at exit. A test starts a Body with Start, uses
// events to hold the thread at a known point, and waits on the thread's handle before it reads the
// final exit code. The lambdas refer to locals of the test, so a thread must have ended or parked
// before the test returns. The hook test also shares g_hook with RecordExit, guarded by its lock.
TEST(Thread, RunsAtOnceAndItsHandleIsSignalledWithTheRoutinesResult) {
  HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Body body{[&] {
    SetEvent(started);
    // Holds the thread here, so that the checks for STILL_ACTIVE and WAIT_TIMEOUT meet one that is
    // surely running.
    WaitForSingleObject(go, Limit());
    return DWORD(1234);
  }};
  DWORD id = 0;
  HANDLE thread = Start(body, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(Signalled(started));
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(go);
  ASSERT_TRUE(Signalled(thread));
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 1234u);
  for (HANDLE h : {thread, started, go}) CloseHandle(h);
}

TEST(Thread, ExitThreadEndsTheThreadWithItsCode) {
  std::atomic<bool> ranOn{false};
  Body body{[&] {
    // ExitThread does not return, so ranOn stays false and the code is 77 instead of the 1 below.
    ExitThread(77);
    ranOn = true;
    return DWORD(1);
  }};
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(thread));
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 77u);
  EXPECT_FALSE(ranOn.load());
  CloseHandle(thread);
}

// Where the thread is when it is terminated, and the layer call at which it parks.
enum class Place { BlockedInWait, BlockedInSleep, BlockedInGetMessage, BusyThenSleep, BusyThenWait, BusyThenCall };

class Terminate : public ::testing::TestWithParam<Place> {};

// Covers two situations. In three places the thread already sleeps in the layer and can stop
// there; in the other three it spins outside the layer, and termination takes effect only when it
// next calls in.
TEST_P(Terminate, SignalsOnlyOnceTheThreadHasStoppedAtALayerCall) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> letGo{false};
  std::atomic<bool> ranOn{false};
  const Place place = GetParam();
  Body body{[&] {
    SetEvent(running);
    MSG msg;
    if (place == Place::BlockedInWait) {
      WaitForSingleObject(never, INFINITE);
    } else if (place == Place::BlockedInSleep) {
      Sleep(INFINITE);
    } else if (place == Place::BlockedInGetMessage) {
      GetMessageA(&msg, nullptr, 0, 0);
    } else {
      // The loop makes no layer call, so the thread cannot stop here. That gives the test time to
      // see that it is still active after TerminateThread.
      while (!letGo.load()) {
      }
      if (place == Place::BusyThenSleep) Sleep(1);
      if (place == Place::BusyThenWait) WaitForSingleObject(never, 0);
      // Any call of the layer is a place to stop, not only the blocking ones.
      if (place == Place::BusyThenCall) GetTickCount();
    }
    ranOn = true;
    return DWORD(1);
  }};
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(running));
  const bool blockedInLayer = place == Place::BlockedInWait || place == Place::BlockedInSleep ||
                              place == Place::BlockedInGetMessage;
  if (blockedInLayer) {
    // The running event is set before the blocking call. Without this wait, the termination could
    // arrive before the thread is asleep.
    ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
  }
  ASSERT_TRUE(TerminateThread(thread, 99));
  DWORD code = 0;
  if (!blockedInLayer) {
    // Still running module code, outside the layer: not over yet.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    letGo = true;
  }
  // A blocked thread stops where it sleeps; a busy one at its next layer call.
  ASSERT_TRUE(Signalled(thread));
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 99u);
  // A signalled handle alone does not show that the thread is parked. This is checked before never
  // is set, so that the event would expose a wait that can still return: ranOn would become true.
  ASSERT_TRUE(kwin32::WaitThreadParked(thread, Limit()));
  SetEvent(never);
  EXPECT_FALSE(ranOn.load());
  // A second terminate changes nothing.
  EXPECT_TRUE(TerminateThread(thread, 5));
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 99u);
  for (HANDLE h : {thread, never, running}) CloseHandle(h);
}

INSTANTIATE_TEST_SUITE_P(Places, Terminate,
                         ::testing::Values(Place::BlockedInWait, Place::BlockedInSleep, Place::BlockedInGetMessage,
                                           Place::BusyThenSleep, Place::BusyThenWait, Place::BusyThenCall));

TEST(Thread, IdsAreStableNonZeroAndDistinctForEveryThread) {
  DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  DWORD reported = 0, seenInside = 0;
  Body body{[&] {
    seenInside = GetCurrentThreadId();
    return DWORD(0);
  }};
  HANDLE thread = Start(body, &reported);
  ASSERT_TRUE(Signalled(thread));
  EXPECT_EQ(seenInside, reported);
  DWORD foreign = 0;
  // This thread comes from the standard library, not from CreateThread, and still has to get an id
  // of its own.
  std::thread other([&] { foreign = GetCurrentThreadId(); });
  other.join();
  std::set<DWORD> ids{mine, reported, foreign};
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids.count(0), 0u);
  CloseHandle(thread);
}

TEST(Thread, MutexOfAThreadTheLayerDidNotCreateIsAbandonedWhenItEnds) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread takes the free mutex and ends without releasing it. After the join no waiting is
  // needed, so a limit of 0 is enough below.
  std::thread other([&] { WaitForSingleObject(mutex, 0); });
  other.join();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

namespace {
// Filled in by the test and read by the exit hook, with lock held on both sides. The hook stays
// registered after the test, so a null watched is what switches recording off.
struct HookRecord {
  std::mutex lock;
  HANDLE watched = nullptr;
  DWORD watchedId = 0;
  bool ran = false;
  DWORD handleStateDuringHook = 0;
};
HookRecord g_hook;

// Ignores exits of threads other than the watched one. The wait with limit 0 only samples the
// handle: WAIT_TIMEOUT means that it is not signalled yet.
void RecordExit(DWORD threadId) {
  std::lock_guard<std::mutex> guard(g_hook.lock);
  if (threadId != g_hook.watchedId || !g_hook.watched) return;
  g_hook.ran = true;
  g_hook.handleStateDuringHook = WaitForSingleObject(g_hook.watched, 0);
}
}  // namespace

TEST(Thread, ExitHooksRunBeforeTheHandleIsSignalled) {
  // A static is initialised once, so repeating the test in the same process does not add the hook
  // again.
  static bool added = (kw::AddThreadExitHook(&RecordExit), true);
  (void)added;
  for (bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "terminated" : "returned");
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread to be terminated waits without a limit, so it cannot return by itself and take
    // the other path.
    Body body{[&] { return WaitForSingleObject(go, terminate ? INFINITE : Limit()); }};
    HANDLE thread;
    {
      // Held from before the start until the record is complete, so a hook for the new thread
      // cannot look at it before the handle and id are in place.
      std::lock_guard<std::mutex> guard(g_hook.lock);
      DWORD id = 0;
      thread = Start(body, &id);
      g_hook.ran = false;
      // 0 is also WAIT_OBJECT_0, so the expected WAIT_TIMEOUT must come from the hook's own wait.
      g_hook.handleStateDuringHook = 0;
      g_hook.watched = thread;
      g_hook.watchedId = id;
    }
    ASSERT_TRUE(kwin32::WaitThreadBlocked(thread, Limit()));
    if (terminate)
      TerminateThread(thread, 3);
    else
      SetEvent(go);
    ASSERT_TRUE(Signalled(thread));
    {
      std::lock_guard<std::mutex> guard(g_hook.lock);
      EXPECT_TRUE(g_hook.ran);
      EXPECT_EQ(g_hook.handleStateDuringHook, WAIT_TIMEOUT);
      // Switched off before the handle is closed, so that a later thread exit does not wait on a
      // closed handle.
      g_hook.watched = nullptr;
    }
    SetEvent(go);
    CloseHandle(thread);
    CloseHandle(go);
  }
}

TEST(Thread, CreateThreadRefusesBadArguments) {
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  Body body{[] { return DWORD(0); }};
  DWORD code = 0;
  HANDLE thread = Start(body);
  ASSERT_TRUE(Signalled(thread));
  // The thread has ended and its handle is still valid, so only the null pointer for the code can
  // be refused; the same call with a variable succeeds.
  EXPECT_FALSE(GetExitCodeThread(thread, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  CloseHandle(thread);
}
