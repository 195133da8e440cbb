/*
 * Pins how handles and threads are brought down. CleanUpHandle leaves nullptr behind and
 * CleanUpDriverHandle leaves INVALID_HANDLE_VALUE, and the notification thread checks read these
 * two values as different states. StopNiceThread and StopThreadReporting set the stop event first
 * and terminate the thread only if that does not end it, which is tried on real threads that obey
 * or ignore the event. Both leave the thread handle open for the caller to close.
 */
#include "SharedFixture.h"
#include "SynchMgr.h"

#include <vector>

namespace {

TEST(CleanUpHandle, LeavesEmptyAndInvalidValuesAlone) {
  // The cast gives both elements the type HANDLE, without which the braced list has no single type
  // to deduce.
  for (HANDLE value : {(HANDLE) nullptr, INVALID_HANDLE_VALUE}) {
    HANDLE h = value;
    CleanUpHandle(&h);
    EXPECT_EQ(h, value);
  }
  CleanUpHandle(nullptr);  // reported, nothing else
}

TEST(CleanUpHandle, ClosesOnceAndClears) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // A copy, so that event keeps the raw value for the checks after h has been cleared.
  HANDLE h = event;
  CleanUpHandle(&h);
  EXPECT_EQ(h, nullptr);
  // h is null by now, so the second call has nothing to close. This is what makes repeated
  // teardown harmless.
  CleanUpHandle(&h);
  EXPECT_FALSE(SetEvent(event));  // the handle is gone
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(CleanUpHandle, FailedCloseStillClears) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // Closed in advance to make the close inside CleanUpHandle fail.
  CloseHandle(event);
  HANDLE h = event;
  testsupport::TraceCapture trace;
  CleanUpHandle(&h);
  // Cleared even so, or a later teardown would try the dead value again.
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(trace.Contains("bStatus"));
}

DWORD WINAPI StopsOnRequest(LPVOID stopEvent) {
  WaitForSingleObject((HANDLE)stopEvent, INFINITE);
  // Differs from the 0 that a forced termination leaves, so the exit code tells how the thread
  // ended.
  return 7;
}

DWORD WINAPI IgnoresStop(LPVOID neverSet) {
  WaitForSingleObject((HANDLE)neverSet, INFINITE);
  return 7;
}

TEST(StopNiceThread, CooperativeThreadEndsByItself) {
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, StopsOnRequest, stop, 0, nullptr);
  EXPECT_TRUE(StopNiceThread(thread, stop));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);
  CloseHandle(stop);
}

TEST(StopNiceThread, ThreadIgnoringStopIsTerminatedAfterTheGrace) {
  TraceAll traceAll;
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Nobody sets this event, so the thread can end only by termination.
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, IgnoresStop, never, 0, nullptr);
  testsupport::TraceCapture trace;
  EXPECT_TRUE(StopNiceThread(thread, stop));
  EXPECT_TRUE(trace.Contains("did not stop. Forcing Termination.\n"));
  // Termination is asynchronous: the exit code is there once the thread stopped.
  ASSERT_TRUE(testsupport::WaitSignalled(thread));
  // Neither 7 nor 0, so a value left unwritten would show.
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  CloseHandle(stop);
  CloseHandle(never);
}

TEST(CleanUpDriverHandle, ClosesAndLeavesTheClosedDriverMark) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char* name;
    HANDLE value;
  } cases[] = {{"open", event}, {"empty", nullptr}, {"closed already", INVALID_HANDLE_VALUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE h = c.value;
    CleanUpDriverHandle(&h);
    // An empty handle gets the mark too: nullptr goes in and INVALID_HANDLE_VALUE comes out,
    // unlike with CleanUpHandle.
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  }
  EXPECT_FALSE(SetEvent(event));  // the open one was closed
}

TEST(NotificationThreadStates, EachHandleValueIsExactlyOneState) {
  HANDLE running = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // any real handle
  struct Case {
    const char* name;
    HANDLE value;
    bool none, isRunning, stoppedByDisconnect;
  } cases[] = {
      {"none", nullptr, true, false, false},
      {"running", running, false, true, false},
      {"stopped by a disconnect", INVALID_HANDLE_VALUE, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotificationThreadIsNone(c.value), c.none);
    EXPECT_EQ(NotificationThreadIsRunning(c.value), c.isRunning);
    EXPECT_EQ(NotificationThreadIsStoppedByDisconnect(c.value), c.stoppedByDisconnect);
  }
  CloseHandle(running);
}

// Receives the caller's vector through pContext and appends to it, so the order of the calls is
// kept.
void RecordStep(tThreadStopStep step, BOOL bStatus, void* pContext) {
  static_cast<std::vector<std::pair<tThreadStopStep, BOOL>>*>(pContext)->push_back({step, bStatus});
}

TEST(StopThreadReporting, ReportsEachStepInOrder) {
  using Steps = std::vector<std::pair<tThreadStopStep, BOOL>>;
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Case {
    const char* name;
    LPTHREAD_START_ROUTINE routine;
    bool closedStopEvent;
    // The steps depend on where the stop fails. A thread that outlasts the wait gives waiting, not
    // ended, forcing, terminated. When the event cannot be set there is no wait at all, and
    // forcing follows at once.
    Steps expected;
  } cases[] = {
      {"ends when asked", StopsOnRequest, false, {{THREAD_STOP_WAITING, TRUE}, {THREAD_STOP_ENDED, TRUE}}},
      {"ignores the stop",
       IgnoresStop,
       false,
       {{THREAD_STOP_WAITING, TRUE},
        {THREAD_STOP_NOT_ENDED, FALSE},
        {THREAD_STOP_FORCING, FALSE},
        {THREAD_STOP_TERMINATED, TRUE}}},
      {"the stop event cannot be set",
       IgnoresStop,
       true,
       {{THREAD_STOP_SIGNAL_FAILED, FALSE}, {THREAD_STOP_FORCING, FALSE}, {THREAD_STOP_TERMINATED, TRUE}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // IgnoresStop waits on a separate event, so closing the stop event below does not disturb its
    // wait.
    HANDLE thread = CreateThread(nullptr, 0, c.routine, c.routine == StopsOnRequest ? stop : never, 0, nullptr);
    // Keeps the closed value for the call, while stop is nulled so that it is not closed twice.
    HANDLE stopArgument = stop;
    if (c.closedStopEvent) {
      CloseHandle(stop);
      stop = nullptr;
    }
    Steps steps;
    EXPECT_TRUE(StopThreadReporting(thread, stopArgument, RecordStep, &steps));
    EXPECT_EQ(steps, c.expected);
    CloseHandle(thread);
    if (stop != nullptr) CloseHandle(stop);
  }
  CloseHandle(never);
}

}  // namespace
