/*
 * Checks entering and leaving a critical region built on a Win32 mutex, with the mutex null, free,
 * abandoned, held by another thread or not owned. Each test compares both the return value and the
 * traced text, so changing a message breaks tests even when the behaviour stays.
 */
#include "SharedFixture.h"
#include "SynchMgr.h"
#include "ThreadHelpers.h"

using testsupport::TraceCapture;

namespace {

class CriticalRegion : public ::testing::Test {
 protected:
  TraceAll traceAll;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ~CriticalRegion() override { CloseHandle(mutex); }
};

TEST_F(CriticalRegion, NullMutexIsRefusedAtOnce) {
  TraceCapture trace;
  EXPECT_FALSE(CriticalRegionEnter(nullptr, nullptr));
  EXPECT_TRUE(trace.Contains("CriticalRegionEnter - hMutex is NULL."));
}

TEST_F(CriticalRegion, EnterReportsStatusOneAndLeaveReleases) {
  TraceCapture trace;
  EXPECT_TRUE(CriticalRegionEnter(mutex, nullptr));
  EXPECT_TRUE(trace.Contains("CriticalRegionEnter - Exit - bStatus:1 - dwStatus:0x1.\n"));
  EXPECT_TRUE(CriticalRegionLeave(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));  // no longer owned
}

TEST_F(CriticalRegion, AbandonedMutexCountsAsEntered) {
  {
    // The holder's thread ends while owning the mutex. The next wait yields 0x80, WAIT_ABANDONED,
    // which still grants ownership, so a leave is due.
    MutexHolder holder(mutex, true);
    holder.End();
  }
  TraceCapture trace;
  EXPECT_TRUE(CriticalRegionEnter(mutex, nullptr));
  EXPECT_TRUE(trace.Contains("dwStatus:0x80.\n"));
  EXPECT_TRUE(CriticalRegionLeave(mutex));
}

TEST_F(CriticalRegion, MutexHeldElsewhereTimesOut) {
  // A mutex is recursive for its owner, so only another thread can make the wait time out with
  // 0x102.
  MutexHolder holder(mutex, false);
  TraceCapture trace;
  EXPECT_FALSE(CriticalRegionEnter(mutex, nullptr));
  EXPECT_TRUE(trace.Contains("CriticalRegionEnter - Exit - bStatus:0 - dwStatus:0x102.\n"));
  EXPECT_TRUE(trace.Contains("Failed to enter critical region, dwStatus=0x102"));
}

// 288 is ERROR_NOT_OWNER, the error ReleaseMutex sets.
TEST_F(CriticalRegion, LeavingAMutexNotOwnedIsReported) {
  TraceCapture trace;
  EXPECT_FALSE(CriticalRegionLeave(mutex));
  EXPECT_TRUE(trace.Contains("CriticalRegionLeave - Exit Status 0 (288).\n"));
  EXPECT_TRUE(trace.Contains("ASSERT> "));
}

}  // namespace
