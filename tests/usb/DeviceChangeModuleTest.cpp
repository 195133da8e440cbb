// The loaded module keeps the host's list in step with devices that come and go
// while it runs: plugged, unplugged, replugged and re-paired receivers, a refresh
// racing an arrival, a vetoed removal, a refresh while disconnected, with nothing
// left behind; and it answers device-control requests through its export.
#include <gtest/gtest.h>

#include <thread>

#include "../platform/PnpTestWindow.h"
#include "../platform/PnpWorldTest.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelModule.h"
#include "ProductTable.h"
#include "SimHost.h"
#include "SimKeyboardFilter.h"
#include "SimReceiver.h"
#include "SimRegistrations.h"

namespace {

// Drives the loaded module from outside: simulated devices arrive, leave or change their pairing,
// the host sends control requests, and the tests then look at the host's device list and its log
// of recorded calls. The fixture loads and initializes the module before each test and notes how
// many notification registrations and threads there were, so that every test also ends with a
// check for leftovers. Devices are built absent and plugged in later, which makes the module learn
// of them from arrivals and not from its first scan. Removal reasons are read from the log, which
// grows over the whole test.
constexpr DWORD kLimitMs = 20000;
constexpr BYTE kConsumerReportId = 3;
constexpr BYTE kVolumeIncrement = 0xE9;

class DeviceChangeModuleTest : public pnptest::PnpWorldTest {
 protected:
  void SetUp() override {
    PnpWorldTest::SetUp();
    // Counted before the host exists, so that TearDown can expect the same number once module and
    // host are gone.
    threadsBefore_ = kwin32::LiveThreadCount();
    SimHostConfig config;
    config.bHidSupport = TRUE;
    host_ = SimHostCreate(&config);
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(SimHostLoadModule(host_));
    ASSERT_TRUE(SimHostInitModule(host_));
    // Counted after the module has been initialized, so its standing registrations are part of the
    // base and a test sees only those added per device, such as a receiver's handle notification.
    registrations_ = simpnp::RegistrationCount();
  }
  void TearDown() override {
    // The host is null when its creation failed, as TearDown runs after a failed SetUp too.
    if (host_ != nullptr) {
      // The module must exit while the host still lives: the device and lock checks below read the
      // host's records, and the thread count is only meaningful after the host is destroyed.
      SimHostExitModule(host_);
      EXPECT_EQ(SimHostDeviceCount(host_), 0u);
      EXPECT_TRUE(SimHostLeakedLocks(host_).empty());
      SimHostDestroy(host_);
      EXPECT_EQ(kwin32::LiveThreadCount(), threadsBefore_) << "a thread outlived the module";
    }
    EXPECT_EQ(NewRegistrations(), 0u) << "nothing left registered";
    PnpWorldTest::TearDown();
  }
  std::vector<tDevice*> Devices(ULONG type) { return SimHostDevicesOfType(host_, type); }
  // Null means none or more than one, so a duplicate record fails the callers' null checks just as
  // a missing one does.
  tDevice* Only(ULONG type) {
    std::vector<tDevice*> found = Devices(type);
    return found.size() == 1 ? found[0] : nullptr;
  }
  // The reason is the third argument of each recorded DeviceRemove, oldest first. The log is not
  // cleared between steps, so tests compare it with a size taken earlier or look at its end.
  std::vector<ULONGLONG> Reasons() {
    std::vector<ULONGLONG> reasons;
    for (const SimCall& call : SimHostCallsOf(host_, "DeviceRemove")) reasons.push_back(call.args[2]);
    return reasons;
  }
  // A receiver of the hub, built absent, paired with a keyboard of model A.
  simpnp::UsbReceiver NewReceiver() {
    simpnp::UsbDeviceOptions options;
    // Absent until Plug, so the pairing below is in place before the module first sees the
    // receiver.
    options.present = false;
    simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(usb_.hub, options);
    simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
    return rx;
  }
  // The receiver's interface comes first, then the keyboard filter, then the HID collections; Plug
  // and the surprise removals follow this order.
  static std::vector<simpnp::InterfaceId> InterfacesOf(const simpnp::UsbReceiver& rx) {
    std::vector<simpnp::InterfaceId> ids = {rx.receiverInterface, rx.filterInterface};
    ids.insert(ids.end(), rx.hidInterfaces.begin(), rx.hidInterfaces.end());
    return ids;
  }
  static void Plug(const simpnp::UsbReceiver& rx) {
    for (simpnp::InterfaceId id : InterfacesOf(rx)) simpnp::Arrive(id);
  }
  // The receiver's keyboard as the paired model: visible, child of the receiver,
  // with the filter's handle and the consumer collection's data.
  void ExpectPairedKeyboard(ULONG model) {
    // Looked up anew on each call, because a replug or a new pairing replaces the records and an
    // older pointer would be stale.
    tDevice* pReceiver = Only(QD_DEVICETYPE_RECEIVER);
    tDevice* pKeyboard = Only(QD_DEVICETYPE_KEYBOARD);
    ASSERT_NE(pReceiver, nullptr);
    ASSERT_NE(pKeyboard, nullptr);
    EXPECT_TRUE(pReceiver->bVisible);
    EXPECT_TRUE(pKeyboard->bVisible);
    EXPECT_EQ(pKeyboard->Model, model);
    EXPECT_EQ(pKeyboard->ParentDUID, pReceiver->DUID);
    EXPECT_NE(KSTRDEVINFO(pKeyboard)->hDevice, INVALID_HANDLE_VALUE);
    EXPECT_NE(KSTRDEVINFO(pKeyboard)->pPreparsedData, nullptr);
  }
  // Volume Increment, with a key registration nobody consumes, reaches the system.
  void ExpectVolumeIncrementWorks(const simpnp::UsbReceiver& rx) {
    tDevice* pKeyboard = Only(QD_DEVICETYPE_KEYBOARD);
    ASSERT_NE(pKeyboard, nullptr);
    tHWEvent* pRegistration = nullptr;
    ASSERT_EQ(SimHostRegisterEvent(host_, pKeyboard, {{QD_EVENT_KEYBOARD_KEY}}, nullptr, &pRegistration),
              QD_SUCCESS);
    // Drops inputs from earlier calls in the same test, so the two awaited below can only come
    // from this key press.
    SimHostClearSystemInputs(host_);
    // Every thread waits once the keyboard's thread has turned notifications on
    // and keeps its read pending.
    ASSERT_TRUE(kwin32::WaitThreadsSettled(kLimitMs));
    ASSERT_TRUE(simpnp::KeyNotificationsOn(rx.filter));
    // A report with the usage is the press, and the next one, with usage 0, is the release. The
    // filter must already have notifications on, which is why the threads are left to settle
    // first.
    ASSERT_TRUE(simpnp::PushKeyReport(rx.filter, simpnp::MakeKeyReport(kConsumerReportId, kVolumeIncrement)));
    ASSERT_TRUE(simpnp::PushKeyReport(rx.filter, simpnp::MakeKeyReport(kConsumerReportId, 0)));
    // Waits for both inputs before the list is read, so indexes 0 and 1 exist below.
    ASSERT_TRUE(SimHostWaitSystemInputs(host_, 2, kLimitMs));
    std::vector<SimSystemInput> inputs = SimHostSystemInputs(host_);
    EXPECT_EQ(inputs[0].wScan, 0x30) << "the extended scan code of Volume Up";
    EXPECT_EQ(inputs[1].dwKeyFlags & 0x2u, 0x2u) << "then its release";
  }

  SimHost* host_ = nullptr;
  size_t registrations_ = 0;
  size_t threadsBefore_ = 0;
};

TEST_F(DeviceChangeModuleTest, AReceiverComesGoesAndComesBackWhileTheModuleRuns) {
  simpnp::UsbReceiver rx = NewReceiver();
  Plug(rx);
  // An assertion inside a helper only leaves the helper. Without this wrapper the test would go on
  // with a keyboard that was never found.
  ASSERT_NO_FATAL_FAILURE(ExpectPairedKeyboard(PRODUCT_MODEL_CORDLESS_KEYBOARD_A));
  ASSERT_NO_FATAL_FAILURE(ExpectVolumeIncrementWorks(rx));
  EXPECT_EQ(simpnp::RegistrationCount(), registrations_ + 1) << "the receiver's handle notification";

  // The keyboard filter interface goes: the keyboard with it, at once.
  simpnp::Remove(rx.filterInterface);
  EXPECT_EQ(Devices(QD_DEVICETYPE_KEYBOARD).size(), 0u);
  EXPECT_EQ(Reasons(), std::vector<ULONGLONG>{QD_REMOVE_INTERFACE_GONE});
  // Then the receiver: its handle notification goes with it.
  for (simpnp::InterfaceId id : rx.hidInterfaces) simpnp::Remove(id);
  simpnp::Remove(rx.receiverInterface);
  EXPECT_EQ(SimHostDeviceCount(host_), 0u);
  EXPECT_EQ(Reasons(), (std::vector<ULONGLONG>{QD_REMOVE_INTERFACE_GONE, QD_REMOVE_INTERFACE_GONE}));
  EXPECT_EQ(simpnp::RegistrationCount(), registrations_);
  EXPECT_TRUE(SimHostLeakedLocks(host_).empty());
  EXPECT_TRUE(kwin32::WaitThreadsSettled(kLimitMs));

  // Replugged: as before.
  Plug(rx);
  ASSERT_NO_FATAL_FAILURE(ExpectPairedKeyboard(PRODUCT_MODEL_CORDLESS_KEYBOARD_A));
  ASSERT_NO_FATAL_FAILURE(ExpectVolumeIncrementWorks(rx));

  // Re-paired to another model: the old record replaced, the new one working.
  size_t removals = Reasons().size();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_B);
  // The receiver's new status has to be taken first, so the refresh that follows works with the
  // new pairing and not with model A.
  ASSERT_TRUE(simrcv::WaitStatusTaken(rx.receiverInterface, kLimitMs));
  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_REFRESH, nullptr));
  // Exactly one more removal: the keyboard's record is replaced, while the receiver's own record
  // stays.
  ASSERT_EQ(Reasons().size(), removals + 1);
  EXPECT_EQ(Reasons().back(), QD_REMOVE_REPLACED);
  ASSERT_NO_FATAL_FAILURE(ExpectPairedKeyboard(PRODUCT_MODEL_CORDLESS_KEYBOARD_B));
  ASSERT_NO_FATAL_FAILURE(ExpectVolumeIncrementWorks(rx));

  // A surprise removal of everything.
  for (simpnp::InterfaceId id : InterfacesOf(rx)) simpnp::SurpriseRemove(id);
  EXPECT_EQ(SimHostDeviceCount(host_), 0u);
  EXPECT_EQ(simpnp::RegistrationCount(), registrations_);
}

TEST_F(DeviceChangeModuleTest, ARefreshRacingAnArrivalLeavesOneRecordPerInterface) {
  simpnp::UsbReceiver rx = NewReceiver();
  // Which of the two threads gets ahead is up to the scheduler, so the race is run many times to
  // meet different orders.
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // Each round the whole receiver is there, and its arrival reaches the window
    // thread while the host refreshes.
    for (simpnp::InterfaceId id : InterfacesOf(rx)) simpnp::SetInterfacePresent(id, true);
    // Taken anew in each round, since the surprise removals that end a round add entries to the
    // log.
    size_t removals = Reasons().size();
    std::thread arrival([&] { simpnp::BroadcastInterface(rx.receiverInterface, DBT_DEVICEARRIVAL); });
    ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_REFRESH, nullptr));
    arrival.join();
    // The refresh and the arrival both find the same receiver. If each added a record of its own,
    // the count here would be 2.
    EXPECT_EQ(Devices(QD_DEVICETYPE_RECEIVER).size(), 1u);
    EXPECT_EQ(Devices(QD_DEVICETYPE_KEYBOARD).size(), 1u);
    EXPECT_EQ(Reasons().size(), removals) << "nothing present was removed";
    // And goes, to come again in the next round.
    for (simpnp::InterfaceId id : InterfacesOf(rx)) simpnp::SurpriseRemove(id);
    ASSERT_EQ(SimHostDeviceCount(host_), 0u);
  }
  EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());
}

TEST_F(DeviceChangeModuleTest, AVetoedRemovalBringsTheReceiverBack) {
  simpnp::UsbReceiver rx = NewReceiver();
  Plug(rx);
  ASSERT_NE(Only(QD_DEVICETYPE_RECEIVER), nullptr);
  // Another program holds the receiver and refuses to let it go.
  pnptest::TestWindow other("DeviceChangeModuleTest_Veto");
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = simpnp::kReceiverClassGuid;
  HDEVNOTIFY hNotify = RegisterDeviceNotificationA(other.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(hNotify, nullptr);
  // The module's window is asked about the removal as well, so the module may already have let the
  // receiver go when this window refuses.
  other.SetQueryRemoveAnswer(BROADCAST_QUERY_DENY);

  simpnp::Delivery delivery = simpnp::Remove(rx.receiverInterface);
  EXPECT_EQ(delivery.denied, 1);
  // The refused removal must leave the interface present, otherwise there would be nothing for the
  // module to bring back.
  ASSERT_TRUE(simpnp::InterfacePresent(rx.receiverInterface));
  EXPECT_EQ(Reasons().front(), QD_REMOVE_INTERFACE_GONE) << "the query removed it";
  EXPECT_NE(Only(QD_DEVICETYPE_RECEIVER), nullptr) << "the veto brought it back";
  // This registration belongs to the test, and TearDown expects no new ones to remain.
  UnregisterDeviceNotification(hNotify);
}

TEST_F(DeviceChangeModuleTest, ARefreshWhileDisconnectedOpensAndRemovesNothing) {
  simpnp::UsbReceiver rx = NewReceiver();
  Plug(rx);
  ASSERT_NO_FATAL_FAILURE(ExpectPairedKeyboard(PRODUCT_MODEL_CORDLESS_KEYBOARD_A));
  tDevice* pKeyboard = Only(QD_DEVICETYPE_KEYBOARD);
  tHWEvent* pRegistration = nullptr;
  ASSERT_EQ(SimHostRegisterEvent(host_, pKeyboard, {{QD_EVENT_KEYBOARD_KEY}}, nullptr, &pRegistration), QD_SUCCESS);
  simpnp::UsbDeviceOptions options;
  options.present = false;
  simpnp::UsbKeyboard late = simpnp::AddUsbKeyboard(usb_.hub, options);
  // A completed scan shows up as a DeviceScanComplete call, so this count tells whether a refresh
  // really scanned.
  size_t scans = SimHostCallsOf(host_, "DeviceScanComplete").size();

  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_DISCONNECT, nullptr));
  // Taken after the disconnect, so opens made while plugging in do not count; any later one would
  // mean the module reached for a driver it had let go.
  size_t receiverOpens = simdrv::Opens(simrcv::DriverOf(rx.receiverInterface)).size();
  // A keyboard arrives and the host refreshes while the drivers are let go.
  simpnp::Arrive(late.filterInterface);
  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_REFRESH, nullptr));
  EXPECT_EQ(SimHostCallsOf(host_, "DeviceScanComplete").size(), scans);
  EXPECT_TRUE(Reasons().empty());
  // The receiver and its paired keyboard keep their records through the disconnect; the keyboard
  // that has just arrived is not added yet.
  EXPECT_EQ(SimHostDeviceCount(host_), 2u);
  EXPECT_EQ(SimHostRegistrationCount(host_, pKeyboard->DUID), 1u) << "the client's registration stays";
  EXPECT_TRUE(simdrv::Opens(simpnp::KeyboardFilterDriver(late.filter)).empty());
  EXPECT_EQ(simdrv::Opens(simrcv::DriverOf(rx.receiverInterface)).size(), receiverOpens);

  // The connect runs the scan that waited.
  ASSERT_TRUE(SimHostControl(host_, QD_CONTROL_CONNECT, nullptr));
  EXPECT_EQ(SimHostCallsOf(host_, "DeviceScanComplete").size(), scans + 1);
  EXPECT_TRUE(Reasons().empty());
  // The two records from before plus the late keyboard, whose filter is opened just once although
  // both its arrival and a refresh were put off.
  EXPECT_EQ(SimHostDeviceCount(host_), 3u);
  EXPECT_EQ(simdrv::Opens(simpnp::KeyboardFilterDriver(late.filter)).size(), 1u);
}

TEST_F(DeviceChangeModuleTest, DeviceControlThroughTheModulesExport) {
  simpnp::UsbReceiver rx = NewReceiver();
  Plug(rx);
  simpnp::UsbDeviceOptions options;
  options.present = false;
  simpnp::UsbKeyboard corded = simpnp::AddUsbKeyboard(usb_.hub, options);
  simpnp::Arrive(corded.filterInterface);
  ASSERT_EQ(Devices(QD_DEVICETYPE_KEYBOARD).size(), 2u);
  tDevice* pPaired = nullptr;
  tDevice* pCorded = nullptr;
  // A parent DUID of all ones marks a keyboard without a receiver. Should both keyboards fall on
  // the same side, the other pointer stays null and the assertions below catch it.
  for (tDevice* pDevice : Devices(QD_DEVICETYPE_KEYBOARD)) (pDevice->ParentDUID == ~0ull ? pCorded : pPaired) = pDevice;
  ASSERT_NE(pPaired, nullptr);
  ASSERT_NE(pCorded, nullptr);
  simdrv::Driver* receiverDriver = simrcv::DriverOf(rx.receiverInterface);

  struct Row {
    const char* name;
    tDevice* pDevice;
    ULONG function;
    bool receiverSilent;
    QDSTATUS status;
    ULONG count;
  } rows[] = {
      {"battery", pPaired, QD_GET_BATTERY_STATUS, false, QD_SUCCESS, 12},
      {"battery, the receiver does not answer within the limit", pPaired, QD_GET_BATTERY_STATUS, true,
       QD_IOCONTROL_ERROR, 0},
      {"channel of a keyboard without receiver", pCorded, QD_GET_CHANNEL_STATUS, false, QD_IOCONTROL_ERROR, 0},
      {"the encryption key", pPaired, QD_GET_KBD_CRYPTO_KEY, false, QD_NOT_IMPLEMENTED, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Queued just before the call, so that the battery request meets it. The driver then holds the
    // request until it is cancelled, and the call can only return because the module gives up
    // after its own limit.
    if (row.receiverSilent) simdrv::PushScript(receiverDriver, {simdrv::Action::PendUntilCancel});
    ULONG buffer[6] = {};
    // Starts at 0 for each row, so the 12 of the first battery request cannot carry over, and a
    // failed request must leave 0 here.
    ULONG count = 0;
    EXPECT_EQ(host_->module.DeviceControl(row.pDevice, row.function, buffer, &count), row.status);
    EXPECT_EQ(count, row.count);
  }
  // The battery request that went unanswered must have been cancelled; if it were still held by
  // the driver, the count would be 2.
  EXPECT_EQ(simdrv::PendingCount(receiverDriver), 1u) << "only the status read is left pending";
}

}  // namespace
