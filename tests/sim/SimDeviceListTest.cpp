// The device list as another process of the host sees it: positions with stamps,
// links in both directions, free slots, reuse and capacity.
#include <set>

#include "KestrelAtomic.h"
#include "SimHostFixture.h"

namespace {

struct Chain {
  std::vector<tPosition> positions;  // First -> Next order
  bool linksAgree = true;            // Previous/This/First/Last consistent with the walk
};

// Drops the stamp and adds the remaining offset to the base. Nothing is range checked, so callers
// must not pass QD_INVALID_POS.
tListItem* ItemAt(tDeviceArea* pArea, tPosition pos) {
  return reinterpret_cast<tListItem*>(reinterpret_cast<BYTE*>(pArea) + (pos & POS_OFFSET_MASK));
}

// Walks the list from the shared bytes only, checking every back link.
Chain ReadChain(tDeviceArea* pArea) {
  Chain chain;
  tPosition previous = QD_INVALID_POS;
  // The limit of 1000 keeps a damaged Next link that loops from hanging the test.
  for (tPosition pos = pArea->DeviceList.First; pos != QD_INVALID_POS && chain.positions.size() < 1000;) {
    tListItem* pItem = ItemAt(pArea, pos);
    // The first item must have QD_INVALID_POS as Previous, which is the value previous starts
    // with. Every later item must name the one visited just before it.
    if (pItem->This != pos || pItem->Previous != previous) chain.linksAgree = false;
    chain.positions.push_back(pos);
    previous = pos;
    pos = pItem->Next;
  }
  // For an empty list previous is still QD_INVALID_POS, so the same comparison also covers Last of
  // an empty list.
  if (pArea->DeviceList.Last != previous) chain.linksAgree = false;
  if (pArea->DeviceList.ulItemCount != chain.positions.size()) chain.linksAgree = false;
  return chain;
}

// The inverse of stepping over the header: a device record starts right behind its tListItem. It
// holds only for records inside the area.
tListItem* ItemOf(tDevice* pDevice) {
  return reinterpret_cast<tListItem*>(reinterpret_cast<BYTE*>(pDevice) - sizeof(tListItem));
}

}  // namespace

using SimDeviceListTest = SimHostTest;

TEST_F(SimDeviceListTest, FreshAreasCarryTheirHeadersAndAnEmptyList) {
  tDeviceArea* pArea = host->pDeviceArea;
  const tList& list = pArea->DeviceList;
  EXPECT_EQ(pArea->shareHeader.lSize, (LONG)DEVICE_AREA_SIZE);
  EXPECT_GE(host->pMainShare->shareHeader.lSize, (LONG)sizeof(tMainShare));
  EXPECT_EQ(pArea->ullFLockOwner, ~0ull);
  // Only the offset is compared, so the stamp of the storage position is left open.
  EXPECT_EQ(list.posStorage & POS_OFFSET_MASK, DEVICE_AREA_STORAGE_OFFSET);
  EXPECT_EQ(list.First, QD_INVALID_POS);
  EXPECT_EQ(list.Last, QD_INVALID_POS);
  EXPECT_EQ(list.ulItemSize, DEVICE_SLOT_SIZE);
  EXPECT_EQ(list.ulDataSize, DEVICE_SLOT_SIZE - sizeof(tListItem));
  EXPECT_EQ(list.ulItemCount, 0u);
  EXPECT_EQ(list.ulListSize, SIM_DEFAULT_CAPACITY);
  EXPECT_EQ(list.ulStorageSize, SIM_DEFAULT_CAPACITY * DEVICE_SLOT_SIZE);
  // Storage ends inside the first MiB and starts after the trace settings.
  EXPECT_GT(DEVICE_AREA_STORAGE_OFFSET, offsetof(tDeviceArea, ulTraceFlags) + 4);
  EXPECT_LE(DEVICE_AREA_STORAGE_OFFSET + list.ulStorageSize, DEVICE_AREA_SIZE);
  for (ULONG slot = 0; slot < list.ulListSize; ++slot) {
    // A bare offset serves as the position here, since ItemAt masks the stamp away. The slots are
    // read directly because free ones are not linked into the list.
    tListItem* pItem = ItemAt(pArea, DEVICE_AREA_STORAGE_OFFSET + slot * DEVICE_SLOT_SIZE);
    ASSERT_EQ(pItem->This, QD_INVALID_POS) << "slot " << slot;
  }
  EXPECT_EQ(host->pGbl->ulProcessType, SIM_PROCESS_MAIN);
  EXPECT_NE(host->pGbl->hMutexDeviceList, nullptr);
  EXPECT_NE(host->pGbl->hMutexRemoveLockList, nullptr);
  EXPECT_NE(host->pGbl->hMutexDeviceList, host->pGbl->hMutexRemoveLockList);
}

TEST_F(SimDeviceListTest, CreatedDeviceHasTheRecordTheModuleReliesOn) {
  tDevice* pDevice = Api().DeviceCreate(0x21, QD_DEVICETYPE_RECEIVER, UMD_KESTREL, 0, 0, QD_PS2, KSTRDEVINFO_SIZE);
  ASSERT_NE(pDevice, nullptr);
  EXPECT_NE(pDevice->DUID, 0u);
  EXPECT_LT(pDevice->DUID, 1ull << 32);
  // The record repeats the position held in its item header, so a module can name the device
  // without knowing about the header.
  EXPECT_EQ(pDevice->posDevice, ItemOf(pDevice)->This);
  EXPECT_EQ(pDevice->DeviceType, QD_DEVICETYPE_RECEIVER);
  EXPECT_EQ(pDevice->BusType, QD_PS2);
  EXPECT_TRUE(IS_UMD_CREATED(pDevice, UMD_KESTREL));
  EXPECT_EQ(pDevice->ulCreatedUMDs, 1u << UMD_KESTREL);
  EXPECT_EQ(pDevice->ParentDUID, ~0ull);
  EXPECT_EQ(pDevice->bVisible, FALSE);
  EXPECT_NE(pDevice->sName[0], '\0');
  // Creation leaves one holder counted for the creating module. A device added for another module
  // starts at 0, as the next test shows.
  EXPECT_EQ(pDevice->RemoveLock[UMD_KESTREL].lLock, 1);
  EXPECT_EQ(pDevice->RemoveLock[UMD_KESTREL].lRemovalPending, 0);
  ASSERT_NE(KSTRDEVINFO(pDevice), nullptr);
  const BYTE* pExtension = reinterpret_cast<const BYTE*>(KSTRDEVINFO(pDevice));
  // The whole extension has to arrive zeroed, and the first byte that is not ends the test.
  for (ULONG i = 0; i < KSTRDEVINFO_SIZE; ++i) ASSERT_EQ(pExtension[i], 0) << "byte " << i;
  // The extension is the host's, on the process heap, not inside the shared area.
  const BYTE* pArea = reinterpret_cast<const BYTE*>(host->pDeviceArea);
  EXPECT_TRUE(pExtension < pArea || pExtension >= pArea + DEVICE_AREA_SIZE);
}

TEST_F(SimDeviceListTest, DevicesOfOtherModulesHaveNoExtension) {
  tDevice* pForeign = SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  ASSERT_NE(pForeign, nullptr);
  EXPECT_FALSE(IS_UMD_CREATED(pForeign, UMD_KESTREL));
  EXPECT_TRUE(IS_UMD_CREATED(pForeign, UMD_RODENA));
  for (PVOID pInfo : pForeign->pUMDinfo) EXPECT_EQ(pInfo, nullptr);
  EXPECT_EQ(pForeign->RemoveLock[UMD_RODENA].lLock, 0);
  EXPECT_EQ(SimHostDeviceCount(host), 1u);
}

TEST_F(SimDeviceListTest, EveryNewDeviceGetsItsOwnDuidAndPosition) {
  // Sets drop duplicates, so a size of 10 after 10 inserts proves that the values differ.
  std::set<ULONGLONG> duids;
  std::set<tPosition> positions;
  for (int i = 0; i < 10; ++i) {
    tDevice* pDevice = NewKeyboard();
    ASSERT_NE(pDevice, nullptr);
    duids.insert(pDevice->DUID);
    positions.insert(pDevice->posDevice);
  }
  EXPECT_EQ(duids.size(), 10u);
  EXPECT_EQ(positions.size(), 10u);
  Chain chain = ReadChain(host->pDeviceArea);
  EXPECT_TRUE(chain.linksAgree);
  EXPECT_EQ(chain.positions.size(), 10u);
}

// Indices follow the order of creation and do not shift while devices are removed. In every_other,
// five devices 0 to 4 lose 1 and then 3, which leaves 0, 2, 4.
struct RemovalCase {
  const char* name;
  int count;                    // devices created
  std::vector<int> removed;     // indices removed, in this order
  std::vector<int> remaining;   // expected list order afterwards
};

class SimListRemovalTest : public SimHostTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(SimListRemovalTest, RemovalFreesTheSlotAndRelinksTheNeighbours) {
  const RemovalCase& c = GetParam();
  std::vector<tDevice*> devices;
  std::vector<tPosition> positions;
  for (int i = 0; i < c.count; ++i) {
    devices.push_back(NewKeyboard());
    ASSERT_NE(devices.back(), nullptr);
    // Saved while the device is live, as the expected order is later built from these values and
    // not from the records.
    positions.push_back(devices.back()->posDevice);
  }
  for (int index : c.removed) {
    ASSERT_TRUE(Api().DeviceRemove(UMD_KESTREL, devices[index], QD_REMOVE_NOT_FOUND));
    // The slot's memory stays in the area after removal, so its header can still be read.
    // QD_INVALID_POS there is what marks the slot as free.
    EXPECT_EQ(ItemOf(devices[index])->This, QD_INVALID_POS);
  }
  std::vector<tPosition> expected;
  for (int index : c.remaining) expected.push_back(positions[index]);
  Chain chain = ReadChain(host->pDeviceArea);
  EXPECT_TRUE(chain.linksAgree);
  EXPECT_EQ(chain.positions, expected);
  if (expected.empty()) {
    EXPECT_EQ(host->pDeviceArea->DeviceList.First, QD_INVALID_POS);
    EXPECT_EQ(host->pDeviceArea->DeviceList.Last, QD_INVALID_POS);
  }
}

// The cases cover both ends, where First or Last has to move, the middle, where only neighbours
// change, and emptying the list. Their names use letters and underscores because they become part
// of the test name, where other punctuation is not allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimListRemovalTest,
    ::testing::Values(RemovalCase{"only", 1, {0}, {}}, RemovalCase{"first", 3, {0}, {1, 2}},
                      RemovalCase{"middle", 3, {1}, {0, 2}}, RemovalCase{"last", 3, {2}, {0, 1}},
                      RemovalCase{"all_from_the_back", 3, {2, 1, 0}, {}},
                      RemovalCase{"every_other", 5, {1, 3}, {0, 2, 4}}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

TEST_F(SimDeviceListTest, ReusedSlotGetsANewStampSoTheOldPositionIsObsolete) {
  SimHostConfig config;
  // A single slot forces the second device into the place of the first.
  config.ulCapacity = 1;
  CreateHost(config);
  tDevice* pFirst = NewKeyboard();
  ASSERT_NE(pFirst, nullptr);
  // Copied out before the removal: pSecond will be the same record, so reading pFirst afterwards
  // would compare the new values with themselves.
  tPosition oldPosition = pFirst->posDevice;
  ULONGLONG oldDUID = pFirst->DUID;
  ASSERT_TRUE(Api().DeviceRemove(UMD_KESTREL, pFirst, QD_REMOVE_INTERFACE_GONE));

  tDevice* pSecond = NewKeyboard();
  ASSERT_EQ(pSecond, pFirst);  // the only slot, taken again
  // The offset is equal and the whole position is not, so the difference lies in the stamp. This
  // is how a holder of the old position finds out that its device is gone.
  EXPECT_EQ(pSecond->posDevice & POS_OFFSET_MASK, oldPosition & POS_OFFSET_MASK);
  EXPECT_NE(pSecond->posDevice, oldPosition);
  EXPECT_NE(pSecond->DUID, oldDUID);
  EXPECT_NE(ItemOf(pSecond)->This, oldPosition);
  // The previous occupant's lock marks do not carry over.
  EXPECT_EQ(pSecond->RemoveLock[UMD_KESTREL].lRemovalPending, 0);
}

TEST_F(SimDeviceListTest, RemovalOfARecordNoLongerCurrentIsRefused) {
  tDevice* pDevice = NewKeyboard();
  ASSERT_NE(pDevice, nullptr);
  ASSERT_TRUE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  // The first removal set This to QD_INVALID_POS, so the record no longer names a current item and
  // the count is not lowered twice.
  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  // Lives on the stack, so it is neither null nor part of the area, and no item header stands in
  // front of it.
  tDevice outside{};
  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, &outside, QD_REMOVE_NOT_FOUND));
  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, nullptr, QD_REMOVE_NOT_FOUND));
  EXPECT_EQ(SimHostDeviceCount(host), 0u);
}

TEST_F(SimDeviceListTest, DefaultCapacityHoldsSeventyDevices) {
  // SIM_DEFAULT_CAPACITY must not drop below 70, or creation returns null partway through the
  // loop.
  for (int i = 0; i < 70; ++i) ASSERT_NE(NewKeyboard(), nullptr) << "device " << i;
  EXPECT_EQ(SimHostDeviceCount(host), 70u);
  EXPECT_TRUE(ReadChain(host->pDeviceArea).linksAgree);
}

TEST_F(SimDeviceListTest, FullListRefusesCreationUntilASlotIsFree) {
  SimHostConfig config;
  config.ulCapacity = 3;
  CreateHost(config);
  std::vector<tDevice*> devices;
  for (int i = 0; i < 3; ++i) devices.push_back(NewKeyboard());
  for (tDevice* pDevice : devices) ASSERT_NE(pDevice, nullptr);
  EXPECT_EQ(Api().DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE), nullptr);
  // Devices of other modules draw on the same slots, so this way of adding one is refused as well.
  EXPECT_EQ(SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB), nullptr);
  ASSERT_TRUE(Api().DeviceRemove(UMD_KESTREL, devices[1], QD_REMOVE_NOT_FOUND));
  tDevice* pAgain = NewKeyboard();
  // Only the slot of device 1 is free, so the new record must have its address. The address says
  // nothing about the order: the list now runs device 0, device 2, new device.
  EXPECT_EQ(pAgain, devices[1]);
  EXPECT_TRUE(ReadChain(host->pDeviceArea).linksAgree);
  // The reused slot joins at the end of the list.
  EXPECT_EQ(host->pDeviceArea->DeviceList.Last, pAgain->posDevice);
}

// Does not use the fixture, whose running host would make SimHostCreate refuse for a different
// reason.
TEST(SimHostConfigTest, CapacityBeyondTheStorageIsRefused) {
  SimHostConfig config;
  config.ulCapacity = SIM_MAX_CAPACITY + 1;
  EXPECT_EQ(SimHostCreate(&config), nullptr);
  config.ulCapacity = 0;
  EXPECT_EQ(SimHostCreate(&config), nullptr);
  // The exact maximum is accepted, which places the limit between it and the refused value one
  // higher.
  config.ulCapacity = SIM_MAX_CAPACITY;
  SimHost* pHost = SimHostCreate(&config);
  ASSERT_NE(pHost, nullptr);
  EXPECT_EQ(SimHostCreate(&config), nullptr);  // one host at a time
  // Only one host may exist, so leaving this one alive would make later tests fail to create
  // theirs.
  SimHostDestroy(pHost);
}
