// The loaded module's hidden window and class registrations, as the simulated
// host starts and stops the module and the simulated world announces devices.
#include <gtest/gtest.h>

#include <cstring>

#include "KestrelDevice.h"
#include "SimDriver.h"
#include "SimHost.h"
#include "PnpWorldTest.h"
#include "SimPnp.h"

namespace {

class ModuleNotifyTest : public pnptest::PnpWorldTest {
 protected:
  // The host goes first, so that the module is torn down while the simulated world it registered
  // with has not yet been reset.
  void TearDown() override {
    if (host_ != nullptr) SimHostDestroy(host_);
    PnpWorldTest::TearDown();
  }
  void Start(bool hidSupport) {
    SimHostConfig config;
    config.bHidSupport = hidSupport ? TRUE : FALSE;
    // The host is stored in the member before the load and the init are checked, so TearDown
    // destroys it even when one of them fails.
    host_ = SimHostCreate(&config);
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(SimHostLoadModule(host_));
    ASSERT_TRUE(SimHostInitModule(host_));
  }

  SimHost* host_ = nullptr;
};

TEST_F(ModuleNotifyTest, TheRunningModuleHearsArrivalsOfItsClassesUntilItExits) {
  Start(true);
  // One registration each for the receiver, the filter and the HID class. The HID class GUID has
  // to be asked for, hence the single recorded call.
  EXPECT_EQ(NewRegistrations(), 3u);
  EXPECT_EQ(SimHostCallsOf(host_, "HidD_GetHidGuid").size(), 1u);

  simpnp::UsbDeviceOptions later;
  // The receiver starts absent, so the arrivals below are real changes of state.
  later.present = false;
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub, later);
  // The module's window answers on the host's window thread, which pumps.
  for (simpnp::InterfaceId id : {rx.receiverInterface, rx.filterInterface, rx.hidInterfaces[0]}) {
    simpnp::Delivery d = simpnp::Arrive(id);
    EXPECT_EQ(d.sent, 1) << simpnp::InterfacePath(id);
    EXPECT_EQ(d.answered, 1) << simpnp::InterfacePath(id);
  }
  // The module must let the removal query pass; a denial would keep the receiver present.
  EXPECT_EQ(simpnp::Remove(rx.receiverInterface).denied, 0);

  ASSERT_TRUE(SimHostExitModule(host_));
  // Exit takes back what init registered, so the count returns to the one found at the start.
  EXPECT_EQ(NewRegistrations(), 0u);
  // The window is gone with the exit: nobody is left to hear the class.
  simpnp::UsbReceiver next = simpnp::AddUsbReceiver(usb_.hub, later);
  EXPECT_EQ(simpnp::Arrive(next.receiverInterface).sent, 0);
}

TEST_F(ModuleNotifyTest, WithoutHidSupportOnlyTheTwoDriverClassesAreWatched) {
  Start(false);
  EXPECT_EQ(NewRegistrations(), 2u);
  // With HID support off, the module does not even ask for the HID class GUID.
  EXPECT_TRUE(SimHostCallsOf(host_, "HidD_GetHidGuid").empty());
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb_.hub);
  // The HID interface of the keyboard arrives unheard, while its filter interface still gets an
  // answer.
  EXPECT_EQ(simpnp::Arrive(kb.hidInterfaces[0]).sent, 0);
  EXPECT_EQ(simpnp::Arrive(kb.filterInterface).answered, 1);
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 0u);
}

TEST_F(ModuleNotifyTest, SuppressedNotificationsKeepTheRegistrationsAtExit) {
  Start(true);
  // A non-zero suppression value makes the exit skip the unregistering, so the three from init
  // remain. A later case counts from what it finds in its own SetUp.
  host_->pMainShare->ulNotificationSuppression = 1;
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 3u);
}

TEST_F(ModuleNotifyTest, AFailedRegistrationDoesNotStopTheModule) {
  // Written out instead of calling Start, because the fault must be armed between the load and the
  // init.
  SimHostConfig config;
  config.bHidSupport = TRUE;
  host_ = SimHostCreate(&config);
  ASSERT_TRUE(SimHostLoadModule(host_));
  kwin32::FailNext("RegisterDeviceNotificationA", 1, ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_TRUE(SimHostInitModule(host_));
  // Of three attempts the first fails and the other two go on. The exit must then cope with the
  // missing one and still remove both.
  EXPECT_EQ(NewRegistrations(), 2u);
  ASSERT_TRUE(SimHostExitModule(host_));
  EXPECT_EQ(NewRegistrations(), 0u);
}

TEST_F(ModuleNotifyTest, ReconnectingAReceiverAsksForItsHandleNotificationsAndAKeyboardDoesNot) {
  Start(false);
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub);
  const std::string receiverPath = simpnp::InterfacePath(rx.receiverInterface) + "\\QHidusbK";
  const std::string keyboardPath = "\\\\.\\QUSBKBD#VID_1D2C&PID_C701&MI_01#TEST";
  simdrv::Driver* driver = simdrv::CreateDriver("receiver and filter");
  // The driver serves both paths, so the connect below can open the receiver and the keyboard.
  simdrv::AddPath(driver, receiverPath);
  simdrv::AddPath(driver, keyboardPath);

  // Records as a disconnect leaves them: driver closed, no thread was ever started.
  auto addDisconnected = [&](ULONG type, const std::string& path) {
    tDevice* pDevice = host_->api.DeviceCreate(0x10, type, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
    // A non-fatal check, since ASSERT returns nothing and cannot be used in a lambda that returns
    // a pointer. The cast on the null below gives both returns the same type.
    EXPECT_NE(pDevice, nullptr);
    if (pDevice == nullptr) return (tKSTRDEVINFO*)nullptr;
    tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
    pInfo->hDevice = INVALID_HANDLE_VALUE;
    pInfo->hNotificationThread = NULL;
    strncpy(pInfo->sDevicePath, path.c_str(), sizeof(pInfo->sDevicePath) - 1);
    SimHostReleaseRemoveLock(host_, UMD_KESTREL, pDevice);
    return pInfo;
  };
  tKSTRDEVINFO* receiver = addDisconnected(QD_DEVICETYPE_RECEIVER, receiverPath);
  tKSTRDEVINFO* keyboard = addDisconnected(QD_DEVICETYPE_KEYBOARD, keyboardPath);
  ASSERT_NE(receiver, nullptr);
  ASSERT_NE(keyboard, nullptr);
  // Taken after both records exist, so the one extra registration counted later comes from the
  // connect.
  const size_t classRegistrations = NewRegistrations();

  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_CONNECT, nullptr));
  ASSERT_NE(receiver->hDevice, INVALID_HANDLE_VALUE);
  // Both devices must really have been reopened; otherwise the missing notification of the
  // keyboard would prove nothing.
  ASSERT_NE(keyboard->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_NE(receiver->hHandleChangeNotif, nullptr);
  EXPECT_EQ(keyboard->hHandleChangeNotif, nullptr);
  EXPECT_EQ(NewRegistrations(), classRegistrations + 1);
  // The registration is the main window's: the module answers on its window thread.
  simpnp::Delivery d = simpnp::BroadcastHandle(receiver->hDevice, DBT_DEVICEQUERYREMOVE);
  EXPECT_EQ(d.answered, 1);
  EXPECT_EQ(d.denied, 0);
  EXPECT_EQ(simpnp::BroadcastHandle(keyboard->hDevice, DBT_DEVICEQUERYREMOVE).sent, 0);

  // The module exits while the driver behind its opened handles still exists; the driver is
  // destroyed only afterwards.
  ASSERT_TRUE(SimHostExitModule(host_));
  simdrv::DestroyDriver(driver);
}

}  // namespace
