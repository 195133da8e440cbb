// Device-control requests on USB devices: (request, world) -> (status, answer
// count, answer fields, what reached the drivers).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "FilterWorld.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "SimReceiver.h"
#include "kwin32/testing.h"

namespace {

using usbtest::FilterWorld;

constexpr ULONG kFill = 0x5A5A5A5A;
constexpr ULONG kUntouched = 0xFFFFFFFF;  // the field is expected as it was filled
// Put into the count before each call. A row that expects it back shows the count was not written,
// which an expected 0 could not be told from a start value of 0.
constexpr ULONG kCallersCount = 0x77;

enum class Target { PairedKeyboard, Receiver, CordedKeyboard, Mouse };
// Silent leaves the request pending until it is cancelled; Fails completes it with
// ERROR_GEN_FAILURE. Both must come out as QD_IOCONTROL_ERROR with a count of 0.
enum class Driver { Answers, Silent, Fails };
// Names what must have reached a driver. VendorOn is looked for at the paired keyboard's filter
// and VendorOff at the corded one's, so each fits only rows with that target.
enum class Effect { None, VendorOn, VendorOff, ReceiverFLock5, ReceiverLocked, ReceiverUnlocked, NoReceiverRequest };

// Unlike a test that scans for itself, these find the list ready: SetUp plugs, pairs, scans and
// then picks out one record of each kind.
class DeviceControlTest : public FilterWorld {
 protected:
  void SetUp() override {
    FilterWorld::SetUp();
    corded = PlugKeyboard();
    rx = PlugReceiver();
    simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
    KestrelOnDeviceChange();
    for (tDevice* pDevice : Keyboards()) {
      // The scan promises no order, so the two keyboards are told apart by their parent: all ones
      // means corded.
      if (AtomicLoad(pDevice->ParentDUID) == ~0ull)
        pCorded = pDevice;
      else
        pPaired = pDevice;
    }
    std::vector<tDevice*> receivers = OwnDevicesOfType(QD_DEVICETYPE_RECEIVER);
    if (receivers.size() == 1) pReceiver = receivers[0];
    // Made by hand after the scan, with no plugged interface behind it. It serves as the device
    // that is neither keyboard nor receiver.
    pMouse = NewDevice(QD_DEVICETYPE_MOUSE, 0x77, 0);
    ASSERT_NE(pPaired, nullptr);
    ASSERT_NE(pCorded, nullptr);
    ASSERT_NE(pReceiver, nullptr);
    ASSERT_NE(pMouse, nullptr);
  }
  tDevice* Of(Target target) const {
    switch (target) {
      case Target::PairedKeyboard: return pPaired;
      case Target::Receiver: return pReceiver;
      case Target::CordedKeyboard: return pCorded;
      case Target::Mouse: return pMouse;
    }
    return nullptr;
  }

  simpnp::UsbKeyboard corded;
  simpnp::UsbReceiver rx;
  tDevice* pPaired = nullptr;
  tDevice* pCorded = nullptr;
  tDevice* pReceiver = nullptr;
  tDevice* pMouse = nullptr;
};

TEST_F(DeviceControlTest, EachRequestAnswersFromItsDriver) {
  struct Row {
    const char* name;
    Target target;
    ULONG function;
    ULONG value;  // at offset 4; kFill leaves the filling
    Driver receiver;
    QDSTATUS status;
    ULONG count;
    ULONG at4, at8;  // kUntouched: as filled
    Effect effect;
  } rows[] = {
      {"battery", Target::PairedKeyboard, QD_GET_BATTERY_STATUS, kFill, Driver::Answers, QD_SUCCESS, 12, 0, 7,
       Effect::None},
      {"channel", Target::PairedKeyboard, QD_GET_CHANNEL_STATUS, kFill, Driver::Answers, QD_SUCCESS, 8, 1, kUntouched,
       Effect::None},
      {"secured state", Target::PairedKeyboard, QD_GET_KBD_SECURED_STATE, kFill, Driver::Answers, QD_SUCCESS, 12, 0, 0,
       Effect::None},
      {"battery, the receiver does not answer", Target::PairedKeyboard, QD_GET_BATTERY_STATUS, kFill, Driver::Silent,
       QD_IOCONTROL_ERROR, 0, kUntouched, kUntouched, Effect::None},
      {"channel, the receiver fails", Target::PairedKeyboard, QD_GET_CHANNEL_STATUS, kFill, Driver::Fails,
       QD_IOCONTROL_ERROR, 0, kUntouched, kUntouched, Effect::None},
      {"battery of a keyboard without receiver", Target::CordedKeyboard, QD_GET_BATTERY_STATUS, kFill,
       Driver::Answers, QD_SUCCESS, 0, kUntouched, kUntouched, Effect::NoReceiverRequest},
      {"channel of a keyboard without receiver", Target::CordedKeyboard, QD_GET_CHANNEL_STATUS, kFill,
       Driver::Answers, QD_IOCONTROL_ERROR, 0, kUntouched, kUntouched, Effect::NoReceiverRequest},
      {"secured state of a keyboard without receiver", Target::CordedKeyboard, QD_GET_KBD_SECURED_STATE, kFill,
       Driver::Answers, QD_SUCCESS, 0, kUntouched, kUntouched, Effect::NoReceiverRequest},
      {"F-Lock 5 on a keyboard", Target::PairedKeyboard, QD_SET_KBD_FLOCK_STATE, 5, Driver::Answers, QD_SUCCESS, 0, 5,
       kUntouched, Effect::VendorOn},
      {"F-Lock off on a corded keyboard", Target::CordedKeyboard, QD_SET_KBD_FLOCK_STATE, 0, Driver::Answers,
       QD_SUCCESS, 0, 0, kUntouched, Effect::VendorOff},
      {"F-Lock 5 on a receiver", Target::Receiver, QD_SET_RCV_FLOCK_STATE, 5, Driver::Answers, QD_SUCCESS, 0, 5,
       kUntouched, Effect::ReceiverFLock5},
      {"F-Lock on a receiver that does not answer", Target::Receiver, QD_SET_RCV_FLOCK_STATE, 1, Driver::Silent,
       QD_IOCONTROL_ERROR, 0, 1, kUntouched, Effect::None},
      {"F-Lock on a device of neither kind", Target::Mouse, QD_SET_KBD_FLOCK_STATE, 1, Driver::Answers,
       QD_DEVICE_NOT_CAPABLE, 0, 1, kUntouched, Effect::NoReceiverRequest},
      {"F-Lock read", Target::PairedKeyboard, QD_GET_KBD_FLOCK_STATE, kFill, Driver::Answers, QD_SUCCESS, 0, 1,
       kUntouched, Effect::None},
      {"F-Lock read of a keyboard without receiver", Target::CordedKeyboard, QD_GET_KBD_FLOCK_STATE, kFill,
       Driver::Answers, QD_SEQUENCE_ERROR, 0, kUntouched, kUntouched, Effect::None},
      {"receiver lock", Target::Receiver, QD_SET_RCV_LOCK_STATE, 1, Driver::Answers, QD_SUCCESS, 0, 1, kUntouched,
       Effect::ReceiverLocked},
      {"receiver unlock", Target::Receiver, QD_SET_RCV_LOCK_STATE, 2, Driver::Answers, QD_SUCCESS, 0, 2, kUntouched,
       Effect::ReceiverUnlocked},
      {"receiver lock 3", Target::Receiver, QD_SET_RCV_LOCK_STATE, 3, Driver::Answers, QD_INVALID_PARAMETER, 0, 3,
       kUntouched, Effect::NoReceiverRequest},
      {"receiver lock, the receiver fails", Target::Receiver, QD_SET_RCV_LOCK_STATE, 1, Driver::Fails,
       QD_IOCONTROL_ERROR, 0, 1, kUntouched, Effect::None},
      // A keyboard's filter has no receiver lock: nothing goes to its driver.
      {"receiver lock on a receiver's keyboard", Target::PairedKeyboard, QD_SET_RCV_LOCK_STATE, 1, Driver::Answers,
       QD_DEVICE_NOT_CAPABLE, 0, 1, kUntouched, Effect::NoReceiverRequest},
      {"receiver unlock on a corded keyboard", Target::CordedKeyboard, QD_SET_RCV_LOCK_STATE, 2, Driver::Answers,
       QD_DEVICE_NOT_CAPABLE, 0, 2, kUntouched, Effect::NoReceiverRequest},
      {"time stamp of a USB device", Target::PairedKeyboard, QD_GET_TIME_STAMP, kFill, Driver::Answers, QD_SUCCESS,
       kCallersCount, kUntouched, kUntouched, Effect::NoReceiverRequest},
      {"the encryption key", Target::PairedKeyboard, QD_GET_KBD_CRYPTO_KEY, kFill, Driver::Answers,
       QD_NOT_IMPLEMENTED, kCallersCount, kUntouched, kUntouched, Effect::NoReceiverRequest},
      {"a code nobody serves", Target::Receiver, 0x1234, kFill, Driver::Answers, QD_NOT_IMPLEMENTED, kCallersCount,
       kUntouched, kUntouched, Effect::NoReceiverRequest},
  };
  simdrv::Driver* receiverDriver = simrcv::DriverOf(rx.receiverInterface);
  ASSERT_NE(receiverDriver, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
    state.lockState = row.effect == Effect::ReceiverUnlocked ? 1 : 0;
    simrcv::SetState(rx.receiverInterface, state);
    simpnp::SetKeyboardFLock(rx.filter, 1);
    if (row.receiver == Driver::Silent) simdrv::PushScript(receiverDriver, {simdrv::Action::PendUntilCancel});
    if (row.receiver == Driver::Fails)
      simdrv::PushScript(receiverDriver, {simdrv::Action::Fail, 0, ERROR_GEN_FAILURE});
    size_t receiverRequests = simrcv::Requests(rx.receiverInterface).size();
    size_t vendorRequests = simpnp::KeyboardVendorRequests(rx.filter).size();
    size_t cordedVendorRequests = simpnp::KeyboardVendorRequests(corded.filter).size();
    size_t filterRequests = simdrv::History(simpnp::KeyboardFilterDriver(rx.filter)).size();
    size_t cordedFilterRequests = simdrv::History(simpnp::KeyboardFilterDriver(corded.filter)).size();

    std::array<ULONG, 6> buffer;
    buffer.fill(kFill);
    buffer[1] = row.value;
    ULONG count = kCallersCount;
    QDSTATUS status = KestrelDeviceControl(Of(row.target), row.function, buffer.data(), &count);

    EXPECT_EQ(status, row.status);
    EXPECT_EQ(count, row.count);
    EXPECT_EQ(buffer[1], row.at4 == kUntouched ? row.value : row.at4);
    EXPECT_EQ(buffer[2], row.at8 == kUntouched ? kFill : row.at8);
    EXPECT_EQ(buffer[4], kFill);
    EXPECT_EQ(buffer[5], kFill);
    std::vector<simpnp::VendorRequest> vendor = simpnp::KeyboardVendorRequests(rx.filter);
    std::vector<simpnp::VendorRequest> cordedVendor = simpnp::KeyboardVendorRequests(corded.filter);
    switch (row.effect) {
      case Effect::VendorOn:
        ASSERT_EQ(vendor.size(), vendorRequests + 1);
        EXPECT_EQ(vendor.back().wIndex, 1);
        EXPECT_EQ(vendor.back().data, 0u);
        break;
      case Effect::VendorOff:
        ASSERT_EQ(cordedVendor.size(), cordedVendorRequests + 1);
        EXPECT_EQ(cordedVendor.back().wIndex, 0);
        break;
      case Effect::ReceiverFLock5: EXPECT_EQ(simrcv::State(rx.receiverInterface).fLock, 5); break;
      case Effect::ReceiverLocked: EXPECT_EQ(simrcv::State(rx.receiverInterface).lockState, 1); break;
      case Effect::ReceiverUnlocked: EXPECT_EQ(simrcv::State(rx.receiverInterface).lockState, 0); break;
      case Effect::NoReceiverRequest:
        EXPECT_EQ(simrcv::Requests(rx.receiverInterface).size(), receiverRequests);
        EXPECT_EQ(vendor.size(), vendorRequests);
        EXPECT_EQ(simdrv::History(simpnp::KeyboardFilterDriver(rx.filter)).size(), filterRequests);
        EXPECT_EQ(simdrv::History(simpnp::KeyboardFilterDriver(corded.filter)).size(), cordedFilterRequests);
        break;
      case Effect::None: break;
    }
    if (row.function == QD_SET_KBD_FLOCK_STATE || row.function == QD_SET_RCV_FLOCK_STATE) {
      EXPECT_TRUE(AtomicLoad(KSTRDEVINFO(Of(row.target))->bFLockStateSet)) << "whatever the driver answered";
    }
    EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());
    EXPECT_EQ(LockCount(pReceiver), 0) << "the receiver's lock was given back";
  }
}

// Buffer, count and device are left out one at a time, with the other two valid, so each refusal
// can only come from the missing one.
TEST_F(DeviceControlTest, ARequestWithoutBufferOrCountIsRefused) {
  ULONG buffer[6] = {};
  ULONG count = kCallersCount;
  size_t requests = simrcv::Requests(rx.receiverInterface).size();
  EXPECT_EQ(KestrelDeviceControl(pPaired, QD_GET_BATTERY_STATUS, nullptr, &count), QD_INVALID_PARAMETER);
  EXPECT_EQ(KestrelDeviceControl(pPaired, QD_GET_BATTERY_STATUS, buffer, nullptr), QD_INVALID_PARAMETER);
  EXPECT_EQ(KestrelDeviceControl(nullptr, QD_SET_RCV_LOCK_STATE, buffer, &count), QD_INVALID_PARAMETER);
  // A refusal must leave the caller's count as it was and send nothing to the receiver.
  EXPECT_EQ(count, kCallersCount);
  EXPECT_EQ(simrcv::Requests(rx.receiverInterface).size(), requests);
}

// A request under way holds the receiver's handle: disconnect closes it only once
// the driver has answered, and the request gets its answer.
TEST_F(DeviceControlTest, DisconnectClosesNoHandleARequestIsUsing) {
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  // The module's one-second limit must outlast what follows by far.
  double timeScale = kwin32::TimeScale();
  kwin32::SetTimeScale(10.0);
  simdrv::Script hold;
  hold.action = simdrv::Action::Hold;
  hold.code = RCV_IOCTL_QUERY_DEVICE;
  simdrv::PushScript(driver, hold);
  size_t pending = simdrv::PendingCount(driver);
  std::array<ULONG, 6> buffer;
  buffer.fill(kFill);
  ULONG count = 0;
  QDSTATUS status = QD_INTERNAL_ERROR;
  std::thread request([&] { status = KestrelDeviceControl(pPaired, QD_GET_BATTERY_STATUS, buffer.data(), &count); });
  ASSERT_TRUE(simdrv::WaitPending(driver, pending + 1, 30000));
  simdrv::Request held;
  for (const simdrv::Request& r : simdrv::Pending(driver))
    if (simdrv::RequestCode(r) == RCV_IOCTL_QUERY_DEVICE) held = r;
  ASSERT_NE(held.io, nullptr);

  std::thread disconnect([] { KestrelDisconnect(); });
  EXPECT_TRUE(trace.WaitFor("KestrelDisconnect - Waiting for 1 device-control request(s).\n"));
  EXPECT_NE(AtomicLoad(KSTRDEVINFO(pReceiver)->hDevice), INVALID_HANDLE_VALUE);
  std::vector<BYTE> answer = simdrv::RequestInput(held);
  answer[offsetof(tReceiverParam, GetBattery.Battery)] = 6;
  EXPECT_TRUE(simdrv::WriteAnswer(held, answer));
  EXPECT_TRUE(simdrv::CompleteRequest(held, ERROR_SUCCESS, (DWORD)answer.size()));
  request.join();
  disconnect.join();
  kwin32::SetTimeScale(timeScale);
  EXPECT_EQ(status, QD_SUCCESS);
  EXPECT_EQ(buffer[2], 6u);
  EXPECT_EQ(AtomicLoad(KSTRDEVINFO(pReceiver)->hDevice), INVALID_HANDLE_VALUE);
  EXPECT_EQ(simdrv::GuardViolations(driver), 0u);
  KestrelConnect();
}

}  // namespace
