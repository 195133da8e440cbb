// Device-change registrations of the Win32 layer and the simulated world's
// broadcasts, seen by windows on their own threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "KestrelPlatform.h"
#include "PnpTestWindow.h"
#include "PnpWorldTest.h"
#include "SimPnp.h"

namespace {

using pnptest::Pump;
using pnptest::TestWindow;

// Zeroes the filter and sets only size, type and class, so its name stays empty. A refusal comes
// back as null with the reason in GetLastError, which the fault-point test relies on.
HDEVNOTIFY RegisterClass(HWND hwnd, const GUID& cls, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = cls;
  return RegisterDeviceNotificationA(hwnd, &filter, flags);
}

// Registers for the changes of one opened handle instead of a class; the handle goes into the
// filter, while the window is still the recipient.
HDEVNOTIFY RegisterHandle(HWND hwnd, HANDLE handle) {
  DEV_BROADCAST_HANDLE filter = {};
  filter.dbch_size = sizeof(filter);
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = handle;
  return RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

class DeviceNotifyTest : public pnptest::PnpWorldTest {
 protected:
  void TearDown() override {
    PnpWorldTest::TearDown();
    // NewRegistrations counts from the number found in SetUp, so older registrations do not fail
    // the case. The difference is unsigned: removing one too many would wrap to a huge number and
    // fail here as well.
    EXPECT_EQ(NewRegistrations(), 0u) << "a registration was left behind";
  }
};

TEST_F(DeviceNotifyTest, BadRegistrationsAreRefused) {
  TestWindow window("NotifyRefusals");
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_A itf = {};
  itf.dbcc_size = sizeof(itf);
  itf.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  DEV_BROADCAST_DEVICEINTERFACE_A shortItf = itf;
  // Claims only the 12-byte common header, which ends before the class GUID that an interface
  // filter must carry.
  shortItf.dbcc_size = sizeof(DEV_BROADCAST_HDR);
  DEV_BROADCAST_HANDLE handleOf = {};
  handleOf.dbch_size = sizeof(handleOf);
  handleOf.dbch_devicetype = DBT_DEVTYP_HANDLE;
  DEV_BROADCAST_HANDLE shortHandle = handleOf;
  shortHandle.dbch_handle = event;
  // The handle is valid here, so the size is the only thing to refuse: 32 bytes are fewer than the
  // full handle record. handleOf is the opposite case, with the right size and a null handle.
  shortHandle.dbch_size = 32;
  DEV_BROADCAST_HDR volume = {sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};

  // Each row has one flaw in an otherwise usable call, so the expected error can be traced to that
  // flaw.
  struct Case {
    const char* what;
    HANDLE recipient;
    LPVOID filter;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"no filter", window.hwnd(), nullptr, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {"no window", nullptr, &itf, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
      {"not a window", event, &itf, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_WINDOW_HANDLE},
      {"service recipient", window.hwnd(), &itf, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_PARAMETER},
      {"interface filter too short", window.hwnd(), &shortItf, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {"handle filter too short", window.hwnd(), &shortHandle, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {"handle filter without a handle", window.hwnd(), &handleOf, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_HANDLE},
      {"unknown device type", window.hwnd(), &volume, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before each call, so that an error code left by the previous row cannot satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationA(c.recipient, c.filter, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A refused call must not leave a registration behind, not even a partly built one.
  EXPECT_EQ(simpnp::RegistrationCount(), registrationsBefore_);
  CloseHandle(event);
}

TEST_F(DeviceNotifyTest, UnregisteringTwiceFailsTheSecondTime) {
  TestWindow window("NotifyTwice");
  HDEVNOTIFY notify = RegisterClass(window.hwnd(), simpnp::kReceiverClassGuid);
  ASSERT_NE(notify, nullptr);
  EXPECT_TRUE(UnregisterDeviceNotification(notify));
  // The first call ended the registration, so its handle is stale and must be reported as invalid
  // rather than accepted again.
  EXPECT_FALSE(UnregisterDeviceNotification(notify));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(UnregisterDeviceNotification(nullptr));
}

TEST_F(DeviceNotifyTest, ArrivalReachesTheClassOnTheWindowThreadWithItsPath) {
  TestWindow receivers("NotifyReceivers");
  TestWindow hid("NotifyHid");
  TestWindow everything("NotifyAll");
  HDEVNOTIFY r = RegisterClass(receivers.hwnd(), simpnp::kReceiverClassGuid);
  HDEVNOTIFY h = RegisterClass(hid.hwnd(), simpnp::kHidClassGuid);
  // With the all-classes flag the class in the filter does not matter, so an empty GUID is enough.
  HDEVNOTIFY a = RegisterClass(everything.hwnd(), GUID{},
                               DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);

  simpnp::UsbDeviceOptions later;
  // The receiver is added as absent, so that Arrive is what makes its interface present; the check
  // at the end of the test confirms the change.
  later.present = false;
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub, later);
  simpnp::Delivery d = simpnp::Arrive(rx.receiverInterface);
  // Three windows are registered but only two match: the one for the receiver class and the one
  // for all classes. The HID window is neither counted nor called.
  EXPECT_EQ(d.sent, 2);
  EXPECT_EQ(d.answered, 2);

  std::vector<pnptest::DeviceChange> got = receivers.Changes();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, (WPARAM)DBT_DEVICEARRIVAL);
  // The procedure must run on the thread that made the window, not on the test thread that caused
  // the arrival.
  EXPECT_EQ(got[0].threadId, receivers.threadId());
  EXPECT_EQ(got[0].deviceType, (DWORD)DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_EQ(std::memcmp(&got[0].interfaceClass, &simpnp::kReceiverClassGuid, sizeof(GUID)), 0);
  EXPECT_EQ(got[0].name, simpnp::InterfacePath(rx.receiverInterface));
  // The record is exactly as long as its content: 28 bytes before the name, the characters, and
  // the terminating zero. A path of 40 characters gives 28 + 40 + 1 = 69, without the padding that
  // sizeof would add.
  EXPECT_EQ(got[0].recordSize, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + got[0].name.size() + 1);
  EXPECT_TRUE(hid.Changes().empty());
  EXPECT_EQ(everything.Events(), std::vector<WPARAM>{DBT_DEVICEARRIVAL});
  EXPECT_TRUE(simpnp::InterfacePresent(rx.receiverInterface));

  for (HDEVNOTIFY n : {r, h, a}) EXPECT_TRUE(UnregisterDeviceNotification(n));
}

TEST_F(DeviceNotifyTest, BroadcastSpellingOfThePathIsChosenByTheTest) {
  TestWindow window("NotifyCase");
  HDEVNOTIFY n = RegisterClass(window.hwnd(), simpnp::kKeyboardFilterClassGuid);
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb_.hub);
  const std::string path = simpnp::InterfacePath(kb.filterInterface);
  std::string upper = path, lower = path;
  // The parameter is unsigned char because toupper and tolower are undefined for negative values,
  // which a plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return (char)std::toupper(c); });
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
  // A path with no lower-case letter would make the Upper case below pass without proving a change
  // of spelling.
  ASSERT_NE(upper, path);

  struct Case {
    simpnp::NameCase nameCase;
    std::string expected;
  } cases[] = {{simpnp::NameCase::AsEnumerated, path}, {simpnp::NameCase::Upper, upper}, {simpnp::NameCase::Lower, lower}};
  for (const Case& c : cases) {
    simpnp::SetBroadcastNameCase(c.nameCase);
    simpnp::BroadcastInterface(kb.filterInterface, DBT_DEVICEARRIVAL);
    // The window keeps the changes of earlier rounds too, so the newest one is at the back.
    EXPECT_EQ(window.Changes().back().name, c.expected);
  }
  EXPECT_TRUE(UnregisterDeviceNotification(n));
}

// An orderly removal asks first, then announces, then completes, while a surprise removal has only
// the completion. Both the window registered for the class and the one registered for the handle
// must see the same sequence.
TEST_F(DeviceNotifyTest, RemovalSequencesReachTheClassAndTheBoundHandle) {
  struct Case {
    const char* what;
    bool surprise;
    std::vector<WPARAM> events;
  } cases[] = {
      {"orderly", false, {DBT_DEVICEQUERYREMOVE, DBT_DEVICEREMOVEPENDING, DBT_DEVICEREMOVECOMPLETE}},
      {"surprise", true, {DBT_DEVICEREMOVECOMPLETE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow classWindow(std::string("NotifyClass-") + c.what);
    TestWindow handleWindow(std::string("NotifyHandle-") + c.what);
    simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub);
    HANDLE device = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // stands for the opened driver
    // Binding ties the event handle to the interface; through it the removal of the interface
    // finds the registration made for the handle.
    simpnp::BindHandle(rx.receiverInterface, device);
    HDEVNOTIFY byClass = RegisterClass(classWindow.hwnd(), simpnp::kReceiverClassGuid);
    HDEVNOTIFY byHandle = RegisterHandle(handleWindow.hwnd(), device);
    ASSERT_NE(byHandle, nullptr);

    simpnp::Delivery d = c.surprise ? simpnp::SurpriseRemove(rx.receiverInterface) : simpnp::Remove(rx.receiverInterface);
    // Two windows answer each event, so the orderly case gives 2 * 3 = 6 answers and the surprise
    // case 2 * 1 = 2.
    EXPECT_EQ(d.answered, (int)(2 * c.events.size()));
    EXPECT_FALSE(simpnp::InterfacePresent(rx.receiverInterface));
    EXPECT_EQ(classWindow.Events(), c.events);
    EXPECT_EQ(handleWindow.Events(), c.events);
    for (const pnptest::DeviceChange& change : handleWindow.Changes()) {
      EXPECT_EQ(change.deviceType, (DWORD)DBT_DEVTYP_HANDLE);
      EXPECT_EQ(change.recordSize, sizeof(DEV_BROADCAST_HANDLE));
      EXPECT_EQ(change.handle, device);
      // The record carries the registration it was sent for, so a window with several handles can
      // tell them apart.
      EXPECT_EQ(change.notify, byHandle);
      EXPECT_EQ(change.threadId, handleWindow.threadId());
    }
    UnregisterDeviceNotification(byClass);
    UnregisterDeviceNotification(byHandle);
    simpnp::UnbindHandle(device);
    CloseHandle(device);
  }
}

TEST_F(DeviceNotifyTest, ADeniedQueryKeepsTheInterfaceAndReportsTheFailure) {
  TestWindow refusing("NotifyRefusing");
  // Set before the removal, since the procedure reads the answer at the moment the query arrives.
  refusing.SetQueryRemoveAnswer(BROADCAST_QUERY_DENY);
  TestWindow other("NotifyOther");
  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub);
  HDEVNOTIFY a = RegisterClass(refusing.hwnd(), simpnp::kReceiverClassGuid);
  HDEVNOTIFY b = RegisterClass(other.hwnd(), simpnp::kReceiverClassGuid);

  simpnp::Delivery d = simpnp::Remove(rx.receiverInterface);
  // One refusal out of two answers is enough to cancel the removal.
  EXPECT_EQ(d.denied, 1);
  EXPECT_TRUE(simpnp::InterfacePresent(rx.receiverInterface));
  // Both windows get the query and then the failure notice, the refusing one included, so a
  // listener that prepared for the removal can resume. No pending or complete event may follow.
  std::vector<WPARAM> expected{DBT_DEVICEQUERYREMOVE, DBT_DEVICEQUERYREMOVEFAILED};
  EXPECT_EQ(refusing.Events(), expected);
  EXPECT_EQ(other.Events(), expected);
  UnregisterDeviceNotification(a);
  UnregisterDeviceNotification(b);
}

TEST_F(DeviceNotifyTest, AWindowWhoseThreadDoesNotPumpTimesOut) {
  // The stalled thread makes its window and then waits on an event without handling messages, so a
  // message sent to it stays unanswered.
  TestWindow stalled("NotifyStalled", Pump::Stalled);
  HDEVNOTIFY n = RegisterClass(stalled.hwnd(), simpnp::kHidClassGuid);
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb_.hub);
  // Shortens the wait for the window that cannot answer to 50 ms; the broadcast must return with a
  // timeout instead of blocking the test.
  simpnp::SetBroadcastLimitMs(50);
  simpnp::Delivery d = simpnp::BroadcastInterface(kb.hidInterfaces[0], DBT_DEVICEARRIVAL);
  // A message that times out still counts as sent, but not as answered.
  EXPECT_EQ(d.sent, 1);
  EXPECT_EQ(d.timedOut, 1);
  EXPECT_EQ(d.answered, 0);
  stalled.Release();
  UnregisterDeviceNotification(n);
}

TEST_F(DeviceNotifyTest, AWindowThatIsGoneIsCountedNotHung) {
  simpnp::UsbKeyboard kb = simpnp::AddUsbKeyboard(usb_.hub);
  HDEVNOTIFY n = nullptr;
  {
    // The inner block destroys the window and ends its thread before the broadcast, while the
    // registration lives on.
    TestWindow window("NotifyGone");
    n = RegisterClass(window.hwnd(), simpnp::kKeyboardFilterClassGuid);
  }
  simpnp::Delivery d = simpnp::BroadcastInterface(kb.filterInterface, DBT_DEVICEARRIVAL);
  // The dead window is still addressed once and then counted as gone, not as timed out. Its
  // registration stays valid until it is unregistered.
  EXPECT_EQ(d.sent, 1);
  EXPECT_EQ(d.gone, 1);
  EXPECT_TRUE(UnregisterDeviceNotification(n));
}

TEST_F(DeviceNotifyTest, ConfigChangeReachesEveryTopLevelWindow) {
  TestWindow first("NotifyConfigA");
  TestWindow second("NotifyConfigB");
  simpnp::Delivery d = simpnp::BroadcastConfigChanged();
  // A lower bound, because other top-level windows in the process may answer as well.
  EXPECT_GE(d.answered, 2);
  for (TestWindow* w : {&first, &second}) {
    std::vector<pnptest::DeviceChange> got = w->Changes();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, (WPARAM)DBT_CONFIGCHANGED);
    // This event comes without a device record: lParam is zero, so the recorder leaves its record
    // fields at their defaults.
    EXPECT_FALSE(got[0].hasRecord);
  }
}

TEST_F(DeviceNotifyTest, RegistrationCallsHaveFaultPoints) {
  TestWindow window("NotifyFaults");
  // The fault covers one call only; the same registration right after it must succeed.
  kwin32::FailNext("RegisterDeviceNotificationA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(RegisterClass(window.hwnd(), simpnp::kHidClassGuid), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_ENOUGH_MEMORY);
  HDEVNOTIFY n = RegisterClass(window.hwnd(), simpnp::kHidClassGuid);
  ASSERT_NE(n, nullptr);
  kwin32::FailNext("UnregisterDeviceNotification", 1, ERROR_GEN_FAILURE);
  EXPECT_FALSE(UnregisterDeviceNotification(n));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_GEN_FAILURE);
  // An injected failure must leave the registration in place, so the second attempt still finds it
  // and TearDown counts none left.
  EXPECT_TRUE(UnregisterDeviceNotification(n));
}

}  // namespace
