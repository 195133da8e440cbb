// The loaded module's hidden window and class registrations, as the simulated
// host starts and stops the module and the simulated world announces devices.
#include <gtest/gtest.h>

#include "SimHost.h"
#include "SimPnp.h"

namespace {

class ModuleNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simpnp::Reset();
    kwin32::FailClearAll();
    registrationsBefore_ = simpnp::RegistrationCount();
    usb_ = simpnp::AddUsbAncestors();
  }
  void TearDown() override {
    if (host_ != nullptr) SimHostDestroy(host_);
    kwin32::FailClearAll();
    simpnp::Reset();
  }
  void Start(bool hidSupport) {
    SimHostConfig config;
    config.bHidSupport = hidSupport ? TRUE : FALSE;
    host_ = SimHostCreate(&config);
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(SimHostLoadModule(host_));
    ASSERT_TRUE(SimHostInitModule(host_));
  }
  size_t NewRegistrations() const { return simpnp::RegistrationCount() - registrationsBefore_; }

  SimHost* host_ = nullptr;
  size_t registrationsBefore_ = 0;
  simpnp::UsbAncestors usb_;
};

TEST_F(ModuleNotifyTest, TheRunningModuleHearsArrivalsOfItsClassesUntilItExits) {
  Start(true);
  EXPECT_EQ(NewRegistrations(), 3u);
  EXPECT_EQ(SimHostCallsOf(host_, "HidD_GetHidGuid").size(), 1u);

  simpnp::UsbDeviceOptions later;
  later.present = false;
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub, later);
  // The module's window answers on the host's window thread, which pumps.
  for (simpnp::InterfaceId id : {rx.receiverInterface, rx.filterInterface, rx.hidInterfaces[0]}) {
    simpnp::Delivery d = simpnp::Arrive(id);
    EXPECT_EQ(d.sent, 1) << simpnp::InterfacePath(id);
    EXPECT_EQ(d.answered, 1) << simpnp::InterfacePath(id);
  }
  EXPECT_EQ(simpnp::Remove(rx.receiverInterface).denied, 0);

  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 0u);
  // The window is gone with the exit: nobody is left to hear the class.
  simpnp::UsbReceiver next = simpnp::AddUsbReceiver(usb_.hub, later);
  EXPECT_EQ(simpnp::Arrive(next.receiverInterface).sent, 0);
}

TEST_F(ModuleNotifyTest, WithoutHidSupportOnlyTheTwoDriverClassesAreWatched) {
  Start(false);
  EXPECT_EQ(NewRegistrations(), 2u);
  EXPECT_TRUE(SimHostCallsOf(host_, "HidD_GetHidGuid").empty());
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb_.hub);
  EXPECT_EQ(simpnp::Arrive(kb.hidInterfaces[0]).sent, 0);
  EXPECT_EQ(simpnp::Arrive(kb.filterInterface).answered, 1);
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 0u);
}

TEST_F(ModuleNotifyTest, SuppressedNotificationsKeepTheRegistrationsAtExit) {
  Start(true);
  host_->pMainShare->ulNotificationSuppression = 1;
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 3u);
}

TEST_F(ModuleNotifyTest, AFailedRegistrationDoesNotStopTheModule) {
  SimHostConfig config;
  config.bHidSupport = TRUE;
  host_ = SimHostCreate(&config);
  ASSERT_TRUE(SimHostLoadModule(host_));
  kwin32::FailNext("RegisterDeviceNotificationA", 1, ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_TRUE(SimHostInitModule(host_));
  EXPECT_EQ(NewRegistrations(), 2u);
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 0u);
}

}  // namespace
