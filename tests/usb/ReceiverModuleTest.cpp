// The loaded module finds a receiver at a refresh and follows its pairing from
// one refresh to the next, and leaves nothing behind at its exit.
#include <gtest/gtest.h>

#include "../platform/PnpWorldTest.h"
#include "ProductTable.h"
#include "SimHost.h"
#include "SimReceiver.h"

namespace {

class ReceiverModuleTest : public pnptest::PnpWorldTest {
 protected:
  void TearDown() override {
    if (host_ != nullptr) SimHostDestroy(host_);
    PnpWorldTest::TearDown();
  }
  std::vector<tDevice*> Devices(ULONG type) { return SimHostDevicesOfType(host_, type); }
  std::vector<ULONGLONG> RemovalReasons() {
    std::vector<ULONGLONG> reasons;
    for (const SimCall& call : SimHostCallsOf(host_, "DeviceRemove")) reasons.push_back(call.args[2]);
    return reasons;
  }
  SimHost* host_ = nullptr;
};

TEST_F(ReceiverModuleTest, ARefreshFollowsThePairingOfAReceiver) {
  host_ = SimHostCreate();
  ASSERT_NE(host_, nullptr);
  ASSERT_TRUE(SimHostLoadModule(host_));
  ASSERT_TRUE(SimHostInitModule(host_));
  size_t registrations = simpnp::RegistrationCount();
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub);
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);

  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_REFRESH, nullptr));
  ASSERT_EQ(Devices(QD_DEVICETYPE_RECEIVER).size(), 1u);
  ASSERT_EQ(Devices(QD_DEVICETYPE_KEYBOARD).size(), 1u);
  tDevice* pReceiver = Devices(QD_DEVICETYPE_RECEIVER)[0];
  EXPECT_TRUE(pReceiver->bVisible);
  // The receiver's keyboard interface is there too: the keyboard is adopted and shown.
  EXPECT_TRUE(Devices(QD_DEVICETYPE_KEYBOARD)[0]->bVisible);
  EXPECT_EQ(Devices(QD_DEVICETYPE_KEYBOARD)[0]->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_A);
  EXPECT_EQ(simpnp::RegistrationCount(), registrations + 1) << "the receiver's handle notification";
  EXPECT_EQ(SimHostCallsOf(host_, "DeviceScanComplete").size(), 1u);
  EXPECT_FALSE(SimHostCallsOf(host_, "DeviceRegisterEvent").empty());

  struct Step {
    const char* name;
    USHORT pairing;  // 0: unpaired
    ULONG model;     // 0: the keyboard interface's record, hidden and without a model
    ULONGLONG reason;
  } steps[] = {
      {"re-paired to another model", PRODUCT_SUBID_CORDLESS_KEYBOARD_B, PRODUCT_MODEL_CORDLESS_KEYBOARD_B,
       QD_REMOVE_REPLACED},
      {"unpaired", 0, 0, QD_REMOVE_NOT_FOUND},
      {"paired again", PRODUCT_SUBID_CORDLESS_KEYBOARD_A, PRODUCT_MODEL_CORDLESS_KEYBOARD_A, QD_REMOVE_REPLACED},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    size_t removals = RemovalReasons().size();
    if (step.pairing != 0)
      simrcv::Pair(rx.receiverInterface, step.pairing);
    else
      simrcv::Unpair(rx.receiverInterface);
    // The pairing change reaches the receiver's status thread too, whose status
    // callback rescans the receiver; the refresh comes after it.
    ASSERT_TRUE(simrcv::WaitStatusTaken(rx.receiverInterface, 10000));
    ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_REFRESH, nullptr));
    std::vector<tDevice*> keyboards = Devices(QD_DEVICETYPE_KEYBOARD);
    ASSERT_EQ(keyboards.size(), 1u);
    EXPECT_EQ(keyboards[0]->Model, step.model);
    EXPECT_EQ(keyboards[0]->bVisible, step.model != 0);
    std::vector<ULONGLONG> reasons = RemovalReasons();
    if (step.reason == ~0ull) {
      EXPECT_EQ(reasons.size(), removals);
    } else {
      ASSERT_EQ(reasons.size(), removals + 1);
      EXPECT_EQ(reasons.back(), step.reason);
    }
    EXPECT_EQ(Devices(QD_DEVICETYPE_RECEIVER).size(), 1u);
  }
  EXPECT_EQ(simdrv::Opens(simrcv::DriverOf(rx.receiverInterface)).size(), 1u) << "opened once";
  EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());

  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(SimHostDeviceCount(host_), 0u);
  EXPECT_TRUE(SimHostLeakedLocks(host_).empty());
  EXPECT_EQ(NewRegistrations(), 0u) << "nothing left registered";
}

}  // namespace
