#include "SharedFixture.h"
#include "SynchMgr.h"

namespace {

TEST(CleanUpHandle, LeavesEmptyAndInvalidValuesAlone) {
  for (HANDLE value : {(HANDLE) nullptr, INVALID_HANDLE_VALUE}) {
    HANDLE h = value;
    CleanUpHandle(&h);
    EXPECT_EQ(h, value);
  }
  CleanUpHandle(nullptr);  // reported, nothing else
}

TEST(CleanUpHandle, ClosesOnceAndClears) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE h = event;
  CleanUpHandle(&h);
  EXPECT_EQ(h, nullptr);
  CleanUpHandle(&h);
  EXPECT_FALSE(SetEvent(event));  // the handle is gone
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(CleanUpHandle, FailedCloseStillClears) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  HANDLE h = event;
  testsupport::TraceCapture trace;
  CleanUpHandle(&h);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(trace.Contains("bStatus"));
}

DWORD WINAPI StopsOnRequest(LPVOID stopEvent) {
  WaitForSingleObject((HANDLE)stopEvent, INFINITE);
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
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, IgnoresStop, never, 0, nullptr);
  testsupport::TraceCapture trace;
  EXPECT_TRUE(StopNiceThread(thread, stop));
  EXPECT_TRUE(trace.Contains("did not stop. Forcing Termination.\n"));
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  CloseHandle(stop);
  CloseHandle(never);
}

}  // namespace
