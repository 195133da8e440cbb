// The frame driven by the simulated host: the module loaded by name where the path
// is reachable that way, the module's objects called directly where a test needs
// its internal state.
#include <gtest/gtest.h>

#include "SimHostFixture.h"
#include "TestSupport.h"

namespace {

using FrameHostTest = SimHostTest;

std::vector<ULONGLONG> DUIDs(const std::vector<tDevice*>& devices) {
  std::vector<ULONGLONG> ids;
  for (tDevice* d : devices) ids.push_back(d->DUID);
  return ids;
}

// Exit works in passes of at most 64 devices, but it goes on until none of the
// module's is left: the host unloads the library when exit returns.
TEST_F(FrameHostTest, ExitRemovesEveryDeviceOfTheModuleInListOrder) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  std::vector<tDevice*> created;
  for (int i = 0; i < 70; ++i) created.push_back(NewKeyboard());
  ASSERT_EQ(created.back() != nullptr, true);
  // Devices of other modules are not the module's to remove.
  tDevice* foreign = SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  ASSERT_NE(foreign, nullptr);
  ULONGLONG foreignId = foreign->DUID;
  std::vector<ULONGLONG> expectedIds;
  for (ULONGLONG id : DUIDs(SimHostDevices(host)))
    if (id != foreignId) expectedIds.push_back(id);

  EXPECT_TRUE(SimHostExitModule(host));

  std::vector<SimCall> removals = SimHostCallsOf(host, "DeviceRemove");
  ASSERT_EQ(removals.size(), 70u);
  for (size_t i = 0; i < removals.size(); ++i) {
    ASSERT_GE(removals[i].ulArgCount, 3u);
    EXPECT_EQ(removals[i].args[0], (ULONGLONG)UMD_KESTREL);
    EXPECT_EQ(removals[i].args[1], expectedIds[i]) << i;  // the recorder shows a device by its DUID
    EXPECT_EQ(removals[i].args[2], (ULONGLONG)QD_REMOVE_NOT_FOUND);
  }
  EXPECT_EQ(DUIDs(SimHostDevices(host)), std::vector<ULONGLONG>{foreignId});
}

TEST_F(FrameHostTest, ExitWithAnEmptyListRemovesNothing) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_TRUE(SimHostExitModule(host));
  EXPECT_TRUE(SimHostCallsOf(host, "DeviceRemove").empty());
}

TEST_F(FrameHostTest, ConnectWalksTheDevicesTwice) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_TRUE(SimHostControl(host, QD_CONTROL_CONNECT, nullptr));
  EXPECT_EQ(SimHostCallsOf(host, "DeviceForEach").size(), 2u);
  EXPECT_TRUE(SimHostExitModule(host));
}

}  // namespace
