/*
 * Exercises the remove lock, a count of holders kept for each module in the device record and
 * changed under hMutexRemoveLockList. The fixture installs its own tGlobals and a device created
 * by UMD_KESTREL, so AcquireRemoveLock, ReleaseRemoveLock and IsRemoveLockOwned run without a
 * host. Most tests spoil one condition, such as the creating module, the pending mark or the
 * mutex, and check the answer together with the count, because a refused call has to leave the
 * count as it was.
 */
#include <memory>

#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "SharedFixture.h"
#include "SynchMgr.h"
#include "ThreadHelpers.h"

using testsupport::TraceCapture;

namespace {

class RemoveLock : public ::testing::Test {
 protected:
  TraceAll traceAll;
  std::unique_ptr<tGlobals> globals = std::make_unique<tGlobals>();
  std::unique_ptr<tDevice> device = std::make_unique<tDevice>();
  tKSTRDEVINFO extension{};
  // Read before the constructor body replaces g_pGbl. The destructor body puts it back before the
  // globals member is freed, so no later test sees a dangling pointer.
  tGlobals* savedGlobals = g_pGbl;

  RemoveLock() {
    globals->ulProcessType = 1;
    globals->hMutexRemoveLockList = CreateMutexA(nullptr, FALSE, nullptr);
    g_pGbl = globals.get();
    device->DUID = 0x1234;
    // One bit for each module index: UMD_KESTREL is 2, as the traces below show, so the mask is 4.
    device->ulCreatedUMDs = 1u << UMD_KESTREL;
    device->pKSTR = &extension;
    strcpy(device->sName, "Test Keyboard");
  }
  ~RemoveLock() override {
    CloseHandle(globals->hMutexRemoveLockList);
    g_pGbl = savedGlobals;
  }
  LONG count() { return device->RemoveLock[UMD_KESTREL].lLock; }
};

TEST_F(RemoveLock, AcquireAndReleaseCountHolders) {
  EXPECT_TRUE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_TRUE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, device.get()));
  EXPECT_EQ(count(), 2);
  EXPECT_TRUE(IsRemoveLockOwned(UMD_KESTREL, device.get()));
  EXPECT_TRUE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  // Both releases pass the same lock id although the second holder acquired with another one. The
  // count still falls from 2 to 0, so ids are not matched against holders.
  EXPECT_TRUE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(IsRemoveLockOwned(UMD_KESTREL, device.get()));
}

// One release too many must not leave the count below zero: the next holder would
// bring it back to zero and go uncounted while it holds the lock.
TEST_F(RemoveLock, AnUnmatchedReleaseLeavesTheCountAtZeroAndTheNextHolderCounts) {
  TraceCapture trace;
  EXPECT_TRUE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_TRUE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  // Shows that balanced use is silent, so the assertion found further down must come from the
  // extra release.
  EXPECT_FALSE(trace.Contains("ASSERT> "));
  EXPECT_FALSE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get())) << "nothing to release";
  EXPECT_TRUE(trace.Contains("pDevice->RemoveLock[ i ].lLock >= 0"));
  EXPECT_EQ(count(), 0);

  EXPECT_TRUE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, device.get()));
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(IsRemoveLockOwned(UMD_KESTREL, device.get())) << "the holder is counted";
  EXPECT_TRUE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, device.get()));
  EXPECT_FALSE(IsRemoveLockOwned(UMD_KESTREL, device.get()));
}

TEST_F(RemoveLock, PendingRemovalRefusesAndLeavesTheCount) {
  // Set by hand with no removal under way: the mark alone turns new holders away, and lLock is not
  // touched.
  device->RemoveLock[UMD_KESTREL].lRemovalPending = 1;
  TraceCapture trace;
  EXPECT_FALSE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(trace.Contains("AcquireRemoveLock - REMOVAL is pending for UMD 2.\n"));
}

TEST_F(RemoveLock, DeviceOfAnotherModuleIsRefused) {
  device->ulCreatedUMDs = 1u << UMD_RODENA;
  // Cleared so that this first refusal is an ordinary trace. A device of another module that still
  // carries our extension also raises the assertion checked in the second half.
  device->pKSTR = nullptr;
  TraceCapture trace;
  EXPECT_FALSE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(trace.Contains("AcquireRemoveLock - Device 0x00001234 Test Keyboard was not created by UMD:"));
  EXPECT_FALSE(trace.Contains("ASSERT> "));

  // Another module's device with an extension of ours is reported as well.
  device->pKSTR = &extension;
  EXPECT_FALSE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_TRUE(trace.Contains("pDevice->pUMDinfo[ DeviceUMD ] == NULL"));
  EXPECT_EQ(count(), 0);
}

TEST_F(RemoveLock, NullDeviceIsReported) {
  TraceCapture trace;
  EXPECT_FALSE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, nullptr));
  EXPECT_FALSE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, nullptr));
  // A null device counts as not owned, so a caller cannot tell it from a free lock by the answer
  // alone.
  EXPECT_FALSE(IsRemoveLockOwned(UMD_KESTREL, nullptr));
  EXPECT_TRUE(trace.Contains("AquireRemoveLock - pDevice is NULL - DeviceUMD:2 - ulLockId:"));
  EXPECT_TRUE(trace.Contains("ReleaseRemoveLock - pDevice is NULL - DeviceUMD:2 - ulLockId:"));
  EXPECT_TRUE(trace.Contains("IsRemoveLockOwned - pDevice is NULL.\n"));
}

TEST_F(RemoveLock, LockMutexHeldElsewhereChangesNoCount) {
  // The constructor returns once its thread owns the mutex, and false makes that thread release it
  // at the end of the scope. This happens before the fixture closes the mutex handle.
  MutexHolder holder(globals->hMutexRemoveLockList, false);
  TraceCapture trace;
  EXPECT_FALSE(AcquireRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  // Releasing needs the mutex as well, so a FALSE here means that the holder is still counted and
  // not that the lock is gone.
  EXPECT_FALSE(ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(trace.Contains("couldn't get Mutex: pDevice->hMutexRemoveLockList"));
}

TEST_F(RemoveLock, IndexOutsideTheModuleTableIsRefused) {
  // The index selects an entry of RemoveLock, so both ends are bounded: UMD_MAX_INDEX itself is
  // already outside, and so is -1.
  EXPECT_FALSE(AcquireRemoveLock(UMD_MAX_INDEX, LOCK_HIDKbdScanReceiver, device.get()));
  EXPECT_FALSE(AcquireRemoveLock(-1, LOCK_HIDKbdScanReceiver, device.get()));
}

}  // namespace
