// The simulated receiver driver on its own: the request table, wrong requests,
// pairing, and a driver that follows its interface.
#include <gtest/gtest.h>

#include <cstring>

#include "KestrelReceiver.h"
#include "SimReceiver.h"
#include "TestSupport.h"
#include "kwin32/testing.h"

namespace {

// Gives each test a freshly plugged receiver and one open synchronous handle to its driver. Block
// builds a request and Send puts it through that handle, while the simrcv functions look at the
// same receiver from the driver's side, so a test can compare both views.
class SimReceiverDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated device tree is shared by the whole process, so it is emptied both before and
    // after each test.
    simpnp::Reset();
    usb_ = simpnp::AddUsbAncestors();
    simpnp::UsbDeviceOptions options;
    // The two bytes of each id differ, so a swapped byte order would show: 0x0D5A has to come back
    // as 5A 0D.
    options.vendorId = 0x0D5A;
    options.productId = 0x0A01;
    rx_ = simpnp::AddUsbReceiver(usb_.hub, options);
    // The interface path alone does not open the driver; the suffix selects it.
    path_ = simpnp::InterfacePath(rx_.receiverInterface) + simrcv::kDriverSuffix;
    handle_ = Open(path_);
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    simpnp::Reset();
  }
  static HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, 0, NULL);
  }
  static tReceiverParam Block(USHORT request, USHORT length, USHORT index, std::vector<BYTE> data = {}) {
    tReceiverParam p;
    // Zeroing the whole block means that data bytes a request leaves unset go out as 0. The caller
    // must keep the data within p.Data.
    memset(&p, 0, sizeof(p));
    p.Request = request;
    p.Length = length;
    p.DeviceIndex = index;
    if (!data.empty()) memcpy(p.Data, data.data(), data.size());
    return p;
  }
  // The Win32 error of the request (0 on success); the block is answered in place.
  DWORD Send(DWORD code, tReceiverParam* p, DWORD size = sizeof(tReceiverParam)) {
    DWORD returned = 0;
    // One buffer serves as input and output, so the answer overwrites the request. A caller that
    // needs the request afterwards must copy it first.
    return DeviceIoControl(handle_, code, p, size, p, size, &returned, NULL) ? 0 : GetLastError();
  }

  simpnp::UsbAncestors usb_;
  simpnp::UsbReceiver rx_;
  std::string path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST_F(SimReceiverDriverTest, EveryRequestOfTheTableIsAnsweredInPlace) {
  // Device index 3 is used so that the answers can't be mistaken for those of a receiver paired at
  // a default index.
  simrcv::Pair(rx_.receiverInterface, 0x0031, 3);
  // The state is read after pairing, changed and written back whole, which keeps the pairing while
  // setting the values the queries should return.
  simrcv::ReceiverState state = simrcv::State(rx_.receiverInterface);
  state.battery = 5;
  state.channel = 2;
  state.secured = 1;
  state.securedValid = 1;
  simrcv::SetState(rx_.receiverInterface, state);

  struct Case {
    const char* name;
    DWORD code;
    tReceiverParam block;
    // The order counts: GetChannel expects the 2 set above and so must run before SetChannel makes
    // it 4.
    std::vector<BYTE> answer;  // the data bytes expected back
  } cases[] = {
      {"GetVidPid", RCV_IOCTL_QUERY_RECEIVER, Block(20, 0, 0), {0x5A, 0x0D, 0x01, 0x0A}},
      {"GetDeviceId", RCV_IOCTL_QUERY_DEVICE, Block(25, 0, 0), {3}},
      {"GetSubDeviceId", RCV_IOCTL_QUERY_DEVICE, Block(24, 0, 3), {0x31, 0x00}},
      {"GetBattery", RCV_IOCTL_QUERY_DEVICE, Block(26, 8, 3), {5}},
      {"GetChannel", RCV_IOCTL_QUERY_DEVICE, Block(27, 8, 3), {2}},
      {"SetChannel", RCV_IOCTL_SET_RECEIVER, Block(11, 8, 3, {4}), {4}},
      {"GetSecuredState", RCV_IOCTL_QUERY_RECEIVER, Block(29, 8, 0), {1, 1}},
      {"GetCryptoKey", RCV_IOCTL_KEY_AND_FLOCK, Block(23, 22, 0),
       std::vector<BYTE>(state.cryptoKey.begin(), state.cryptoKey.end())},
      {"receiver lock", RCV_IOCTL_SET_RECEIVER, Block(1, 8, 0, {1}), {1}},
      {"F-Lock", RCV_IOCTL_KEY_AND_FLOCK, Block(30, 8, 0, {1}), {1}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy is taken before sending because the answer lands in c.block; its first 6 bytes, the
    // three header fields, are compared below.
    tReceiverParam sent = c.block;
    EXPECT_EQ(Send(c.code, &c.block), 0u);
    EXPECT_EQ(memcmp(&c.block, &sent, 6), 0) << "the header is left as sent";
    // Only as many data bytes as the case lists are compared; what follows them in the block is
    // not checked.
    EXPECT_EQ(std::vector<BYTE>(c.block.Data, c.block.Data + c.answer.size()), c.answer);
  }
  simrcv::ReceiverState after = simrcv::State(rx_.receiverInterface);
  EXPECT_EQ(after.channel, 4);
  EXPECT_EQ(after.lockState, 1);
  EXPECT_EQ(after.fLock, 1);
  EXPECT_TRUE(simrcv::Rejected(rx_.receiverInterface).empty());

  std::vector<simrcv::ReceiverRequest> requests = simrcv::Requests(rx_.receiverInterface);
  // Each case sends one request, so the log has the table's order: entry 2 is GetSubDeviceId and
  // entry 5 is SetChannel.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[2].code, RCV_IOCTL_QUERY_DEVICE);
  EXPECT_EQ(requests[2].request, 24);
  EXPECT_EQ(requests[2].deviceIndex, 3);
  EXPECT_EQ(requests[5].data[0], 4) << "the data as sent";
  EXPECT_EQ(requests[0].threadId, GetCurrentThreadId());
}

// Each case departs from an accepted request in one respect, such as the control code, length,
// device index or block size, so a failure points to the check concerned. GetBattery, for
// instance, is accepted with length 8 in the test above and is sent with 0 here.
TEST_F(SimReceiverDriverTest, AWrongRequestFailsWithInvalidParameterAndIsKept) {
  simrcv::Pair(rx_.receiverInterface, 0x0031, 1);
  struct Case {
    const char* name;
    DWORD code;
    tReceiverParam block;
    DWORD size;
  } cases[] = {
      {"GetVidPid on the device code", RCV_IOCTL_QUERY_DEVICE, Block(20, 0, 0), 24},
      {"unknown request", RCV_IOCTL_QUERY_DEVICE, Block(99, 8, 1), 24},
      {"GetBattery without its length", RCV_IOCTL_QUERY_DEVICE, Block(26, 0, 1), 24},
      {"GetCryptoKey with the short length", RCV_IOCTL_KEY_AND_FLOCK, Block(23, 8, 0), 24},
      {"GetSubDeviceId for another device index", RCV_IOCTL_QUERY_DEVICE, Block(24, 0, 2), 24},
      {"GetSecuredState with a device index", RCV_IOCTL_QUERY_RECEIVER, Block(29, 8, 1), 24},
      {"a block shorter than 24 bytes", RCV_IOCTL_QUERY_RECEIVER, Block(20, 0, 0), 20},
      {"an unknown control code", 0x222410, Block(20, 0, 0), 24},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(c.code, &c.block, c.size), (DWORD)ERROR_INVALID_PARAMETER);
  }
  std::vector<simrcv::ReceiverRequest> rejected = simrcv::Rejected(rx_.receiverInterface);
  // Every case must be in the log, including the short block and the unknown control code. Entry 4
  // is the request for device 2 while the receiver is paired at index 1.
  ASSERT_EQ(rejected.size(), std::size(cases));
  EXPECT_EQ(rejected[1].request, 99);
  EXPECT_EQ(rejected[4].deviceIndex, 2);
}

TEST_F(SimReceiverDriverTest, PairingChangesTheNextAnswers) {
  struct Step {
    const char* name;
    void (*change)(simpnp::InterfaceId);
    // The index GetDeviceId should answer; 0 means that nothing is paired.
    BYTE deviceIndex;
  } steps[] = {
      {"nothing paired", [](simpnp::InterfaceId) {}, 0},
      {"paired", [](simpnp::InterfaceId id) { simrcv::Pair(id, 0x0031); }, 1},
      {"re-paired", [](simpnp::InterfaceId id) { simrcv::Pair(id, 0x0032); }, 1},
      {"unpaired", [](simpnp::InterfaceId id) { simrcv::Unpair(id); }, 0},
  };
  // The steps share one receiver and build on each other: "re-paired" replaces the pairing made by
  // "paired", and "unpaired" removes it again.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(rx_.receiverInterface);
    tReceiverParam p = Block(25, 0, 0);
    ASSERT_EQ(Send(RCV_IOCTL_QUERY_DEVICE, &p), 0u);
    EXPECT_EQ(p.GetDeviceId.DeviceIndex, step.deviceIndex);
    // With nothing paired there is no device index to ask about, so the second query is left out.
    if (step.deviceIndex != 0) {
      tReceiverParam q = Block(24, 0, step.deviceIndex);
      ASSERT_EQ(Send(RCV_IOCTL_QUERY_DEVICE, &q), 0u);
      EXPECT_EQ(q.GetSubDeviceId.SubDeviceId, simrcv::State(rx_.receiverInterface).subDeviceId);
    }
  }
}

TEST_F(SimReceiverDriverTest, ScriptsComeBeforeTheTableAndAreRecordedToo) {
  simdrv::Script fail;
  fail.action = simdrv::Action::Fail;
  fail.error = ERROR_GEN_FAILURE;
  fail.code = RCV_IOCTL_QUERY_RECEIVER;
  simdrv::PushScript(simrcv::DriverOf(rx_.receiverInterface), fail);
  tReceiverParam p = Block(20, 0, 0);
  EXPECT_EQ(Send(RCV_IOCTL_QUERY_RECEIVER, &p), (DWORD)ERROR_GEN_FAILURE);
  // The script answers just one request. The same request now reaches the table and succeeds, and
  // the log counts both, the failed one included.
  EXPECT_EQ(Send(RCV_IOCTL_QUERY_RECEIVER, &p), 0u);
  EXPECT_EQ(p.GetVidPid.Pid, 0x0A01);
  EXPECT_EQ(simrcv::Requests(rx_.receiverInterface).size(), 2u);
}

TEST_F(SimReceiverDriverTest, TheDriverFollowsItsInterface) {
  // Any spelling of the path reaches the driver.
  std::string upper = path_;
  // The cast keeps a negative char from reaching toupper, whose behaviour is undefined for such
  // values.
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  HANDLE again = Open(upper);
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
  // Without the suffix it is the interface, not the driver.
  EXPECT_EQ(Open(simpnp::InterfacePath(rx_.receiverInterface)), INVALID_HANDLE_VALUE);

  simpnp::SurpriseRemove(rx_.receiverInterface);
  tReceiverParam p = Block(20, 0, 0);
  // The handle opened before the removal can still be closed, but requests on it fail, and new
  // opens fail as well.
  EXPECT_EQ(Send(RCV_IOCTL_QUERY_RECEIVER, &p), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(Open(path_), INVALID_HANDLE_VALUE);

  simpnp::Arrive(rx_.receiverInterface);
  HANDLE back = Open(path_);
  ASSERT_NE(back, INVALID_HANDLE_VALUE);
  // The old handle is closed only after the new one is known to be good, so handle_ always holds
  // one that TearDown can close.
  CloseHandle(handle_);
  handle_ = back;
  EXPECT_EQ(Send(RCV_IOCTL_QUERY_RECEIVER, &p), 0u);

  // A receiver built absent has a driver that cannot be opened until it arrives.
  simpnp::UsbDeviceOptions absent;
  absent.present = false;
  simpnp::UsbReceiver later = simpnp::AddUsbReceiver(usb_.hub, absent);
  std::string laterPath = simpnp::InterfacePath(later.receiverInterface) + simrcv::kDriverSuffix;
  EXPECT_EQ(Open(laterPath), INVALID_HANDLE_VALUE);
  simpnp::Arrive(later.receiverInterface);
  HANDLE opened = Open(laterPath);
  EXPECT_NE(opened, INVALID_HANDLE_VALUE);
  CloseHandle(opened);
}

TEST_F(SimReceiverDriverTest, TheNotificationReadWaitsUntilItIsCancelled) {
  // The fixture's handle is synchronous and would block in the read, so this test opens its own
  // with FILE_FLAG_OVERLAPPED.
  HANDLE overlapped = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  ASSERT_NE(overlapped, INVALID_HANDLE_VALUE);
  BYTE record[RCV_LENGTH_EVENT] = {};
  OVERLAPPED ovl = {};
  ovl.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(overlapped, RCV_IOCTL_READ_EVENT, record, sizeof(record), record, sizeof(record),
                               &returned, &ovl));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_IO_PENDING);
  EXPECT_EQ(simdrv::PendingCount(simrcv::DriverOf(rx_.receiverInterface)), 1u);
  // CancelIo cancels only requests issued by the calling thread, which holds here because the test
  // thread started the read.
  EXPECT_TRUE(CancelIo(overlapped));
  // Waiting with TRUE makes sure the read has ended before its event is closed and before record
  // and ovl, both on the stack, go out of scope.
  EXPECT_FALSE(GetOverlappedResult(overlapped, &ovl, &returned, TRUE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_OPERATION_ABORTED);
  CloseHandle(ovl.hEvent);
  CloseHandle(overlapped);
  EXPECT_TRUE(simrcv::Rejected(rx_.receiverInterface).empty());
}

}  // namespace
