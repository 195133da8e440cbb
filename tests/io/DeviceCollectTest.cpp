// The one walk of the device list: what it collects, what it visits, where it
// starts and when it stops.
#include <gtest/gtest.h>

#include <vector>

#include "KestrelCore.h"
#include "ModuleWorld.h"

namespace {

// Each callback appends to a list of its own, so a test can tell which record reached which
// callback and in what order. The walk passes it back through pContext.
struct WalkLog {
  std::vector<tPosition> items;
  std::vector<ULONGLONG> visited;
  std::vector<ULONGLONG> asked;
};

void LogItem(tPosition pos, PVOID pContext) { static_cast<WalkLog*>(pContext)->items.push_back(pos); }
void LogVisit(tDevice* pDevice, PVOID pContext) { static_cast<WalkLog*>(pContext)->visited.push_back(pDevice->DUID); }
// The question is logged before the answer, so a refused record such as the receiver still shows
// up in asked.
BOOL IsKeyboard(tDevice* pDevice, PVOID pContext) {
  static_cast<WalkLog*>(pContext)->asked.push_back(pDevice->DUID);
  return pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD;
}

// The list order is keyboard1, receiver, foreign, keyboard2, keyboard3, and the tests'
// expectations depend on it. Four of the five records belong to the module and three of those are
// keyboards.
class DeviceCollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keyboard1 = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
    receiver = world.AddDevice(QD_DEVICETYPE_RECEIVER, QD_USB);
    foreign = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
    // AddDevice sets the module's own bit; replacing it with the next bit hands the record to
    // another module while it keeps its place in the list.
    foreign->ulCreatedUMDs = 1u << (UMD_KESTREL + 1);
    keyboard2 = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_PS2);
    keyboard3 = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
    walk.Matches = IsKeyboard;
    walk.pContext = &log;
  }

  iotest::ModuleWorld world;
  tDevice* keyboard1 = nullptr;
  tDevice* receiver = nullptr;
  tDevice* foreign = nullptr;
  tDevice* keyboard2 = nullptr;
  tDevice* keyboard3 = nullptr;
  WalkLog log;
  tKestrelDeviceWalk walk = {};
  tDevice* found[8] = {};
};

TEST_F(DeviceCollectTest, CollectsTheModulesMatchingRecordsInListOrder) {
  ASSERT_EQ(KestrelCollectDevices(&walk, QD_INVALID_POS, found, 8), 3u);
  EXPECT_EQ(found[0], keyboard1);
  EXPECT_EQ(found[1], keyboard2);
  EXPECT_EQ(found[2], keyboard3);
  // Another module's record is never offered.
  EXPECT_EQ(log.asked, (std::vector<ULONGLONG>{keyboard1->DUID, receiver->DUID, keyboard2->DUID, keyboard3->DUID}));
}

// There is room for one, so keyboard1 fills the batch at the first record and the rest of the walk
// runs only for the two visit callbacks.
TEST_F(DeviceCollectTest, AFullBatchStopsTheMatchesButNotTheVisits) {
  walk.VisitItem = LogItem;
  walk.Visit = LogVisit;
  ASSERT_EQ(KestrelCollectDevices(&walk, QD_INVALID_POS, found, 1), 1u);
  EXPECT_EQ(found[0], keyboard1);
  EXPECT_EQ(found[1], nullptr);
  // A match that pins what it accepts is not asked once there is no room.
  EXPECT_EQ(log.asked, (std::vector<ULONGLONG>{keyboard1->DUID}));
  EXPECT_EQ(log.visited, (std::vector<ULONGLONG>{keyboard1->DUID, receiver->DUID, keyboard2->DUID, keyboard3->DUID}));
  // VisitItem gets the position of all five list items, foreign's included, whereas Visit gets
  // only the module's four records.
  EXPECT_EQ(log.items, (std::vector<tPosition>{keyboard1->posDevice, receiver->posDevice, foreign->posDevice,
                                               keyboard2->posDevice, keyboard3->posDevice}));
}

TEST_F(DeviceCollectTest, AFullBatchWithoutVisitsEndsTheWalk) {
  ASSERT_EQ(KestrelCollectDevices(&walk, QD_INVALID_POS, found, 1), 1u);
  EXPECT_EQ(log.asked, (std::vector<ULONGLONG>{keyboard1->DUID}));
}

// keyboard1 and the receiver lie before the start and foreign is not the module's, which leaves
// two records.
TEST_F(DeviceCollectTest, StartsAtTheGivenPosition) {
  ASSERT_EQ(KestrelCollectDevices(&walk, foreign->posDevice, found, 8), 2u);
  EXPECT_EQ(found[0], keyboard2);
  EXPECT_EQ(found[1], keyboard3);
}

// Five records less foreign make four, and the receiver, which IsKeyboard would refuse, now takes
// index 1.
TEST_F(DeviceCollectTest, WithoutAMatchEveryRecordOfTheModuleIsCollected) {
  walk.Matches = nullptr;
  ASSERT_EQ(KestrelCollectDevices(&walk, QD_INVALID_POS, found, 8), 4u);
  EXPECT_EQ(found[1], receiver);
}

// Matches is still set, but with a capacity of zero there is no room from the start, so it is not
// asked even once.
TEST_F(DeviceCollectTest, AnEmptyBatchOnlyVisits) {
  walk.Visit = LogVisit;
  EXPECT_EQ(KestrelCollectDevices(&walk, QD_INVALID_POS, nullptr, 0), 0u);
  EXPECT_EQ(log.visited.size(), 4u);
  EXPECT_TRUE(log.asked.empty());
}

}  // namespace
