// The host's side of the remove locks: lookups pin, a pending removal refuses new
// holders, removal waits for the holders, and a holder that never lets go is
// reported instead of hanging the removal.
#include "KestrelAtomic.h"
#include "SimHostFixture.h"
#include "TestSupport.h"

namespace {

struct RemoveCall {
  tDevice* pDevice;
  BOOL bResult;
};

DWORD WINAPI RemoveOnThread(LPVOID pParameter) {
  RemoveCall* pCall = static_cast<RemoveCall*>(pParameter);
  pCall->bResult = SimHostCurrent()->api.DeviceRemove(UMD_KESTREL, pCall->pDevice, QD_REMOVE_NOT_FOUND);
  return 0;
}

LONG Holders(tDevice* pDevice, LONG lUMD) { return AtomicLoad(pDevice->RemoveLock[lUMD].lLock); }

}  // namespace

using SimRemoveLockTest = SimHostTest;

TEST_F(SimRemoveLockTest, LookupPinsTheDeviceForTheAskingModule) {
  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), pDevice);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1C, pDevice->DUID), pDevice);
  EXPECT_EQ(Holders(pDevice, UMD_KESTREL), 2);
  EXPECT_EQ(Holders(pDevice, UMD_DEVICE_MGR), 0);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID + 1000), nullptr);
}

TEST_F(SimRemoveLockTest, LookupRefusesADeviceOfAnotherModule) {
  tDevice* pForeign = SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  ASSERT_NE(pForeign, nullptr);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pForeign->DUID), nullptr);
  EXPECT_EQ(Holders(pForeign, UMD_KESTREL), 0);
  EXPECT_EQ(Api().DeviceGet(UMD_RODENA, 0x1B, pForeign->DUID), pForeign);
}

TEST_F(SimRemoveLockTest, PendingRemovalRefusesNewHoldersAndKeepsTheCount) {
  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  ASSERT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), pDevice);
  SimHostSetRemovalPending(host, pDevice, TRUE);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), nullptr);
  EXPECT_FALSE(SimHostAcquireRemoveLock(host, UMD_KESTREL, pDevice));
  EXPECT_EQ(Holders(pDevice, UMD_KESTREL), 1);
  // An existing holder still lets go as usual.
  EXPECT_TRUE(SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice));
  SimHostSetRemovalPending(host, pDevice, FALSE);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), pDevice);
}

TEST_F(SimRemoveLockTest, ReleaseWithoutHolderLeavesTheCountAtZero) {
  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  EXPECT_FALSE(SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice));
  EXPECT_EQ(Holders(pDevice, UMD_KESTREL), 0);
}

TEST_F(SimRemoveLockTest, RemovalWaitsUntilTheHolderLetsGo) {
  SimHostConfig config;
  config.dwRemoveLimitMs = 3600000;  // far beyond the test's own limit: only the release ends the wait
  CreateHost(config);
  HANDLE hWaiting = CreateEventA(NULL, TRUE, FALSE, NULL);
  host->hRemovalWaiting = hWaiting;
  tDevice* pOther = NewKeyboard();
  tDevice* pDevice = Api().DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
  ASSERT_NE(pOther, nullptr);
  ASSERT_NE(pDevice, nullptr);  // held by the creator

  RemoveCall call{pDevice, FALSE};
  HANDLE hThread = CreateThread(NULL, 0, RemoveOnThread, &call, 0, NULL);
  ASSERT_NE(hThread, nullptr);
  ASSERT_TRUE(testsupport::WaitSignalled(hWaiting));
  EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(SimHostFindDevice(host, pDevice->DUID), pDevice);
  EXPECT_GT(AtomicLoad(pDevice->RemoveLock[UMD_KESTREL].lRemovalPending), 0);
  // While the removal waits, nobody new gets the device, but the list stays free:
  // a holder may need it to finish what it does before it lets go.
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), nullptr);
  ASSERT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pOther->DUID), pOther);
  SimHostReleaseRemoveLock(host, UMD_KESTREL, pOther);

  ASSERT_TRUE(SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice));
  ASSERT_TRUE(testsupport::WaitSignalled(hThread));
  EXPECT_TRUE(call.bResult);
  EXPECT_EQ(SimHostDeviceCount(host), 1u);
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
  CloseHandle(hThread);
  host->hRemovalWaiting = NULL;
  CloseHandle(hWaiting);
}

TEST_F(SimRemoveLockTest, LeakedLockIsReportedAndTheRemovalRefused) {
  SimHostConfig config;
  config.dwRemoveLimitMs = 200;
  CreateHost(config);
  tDevice* pDevice = Api().DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
  ASSERT_NE(pDevice, nullptr);  // the creator never releases: a leak

  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  std::vector<SimLeakedLock> leaks = SimHostLeakedLocks(host);
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].DUID, pDevice->DUID);
  EXPECT_EQ(leaks[0].lUMD, UMD_KESTREL);
  EXPECT_EQ(leaks[0].lCount, 1);
  EXPECT_EQ(SimHostCallsOf(host, "LeakedRemoveLock").size(), 1u);
  // Nothing was freed under the holder, and the device is usable again.
  EXPECT_EQ(SimHostFindDevice(host, pDevice->DUID), pDevice);
  EXPECT_NE(KSTRDEVINFO(pDevice), nullptr);
  EXPECT_EQ(pDevice->RemoveLock[UMD_KESTREL].lRemovalPending, 0);
  EXPECT_EQ(Api().DeviceGet(UMD_KESTREL, 0x1B, pDevice->DUID), pDevice);
}

TEST_F(SimRemoveLockTest, HoldersOfAnyEntryDelayTheRemoval) {
  SimHostConfig config;
  config.dwRemoveLimitMs = 200;
  CreateHost(config);
  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  ASSERT_TRUE(SimHostAcquireRemoveLock(host, UMD_DEVICE_MGR, pDevice));
  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  ASSERT_EQ(SimHostLeakedLocks(host).size(), 1u);
  EXPECT_EQ(SimHostLeakedLocks(host)[0].lUMD, UMD_DEVICE_MGR);
  ASSERT_TRUE(SimHostReleaseRemoveLock(host, UMD_DEVICE_MGR, pDevice));
  EXPECT_TRUE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
}
