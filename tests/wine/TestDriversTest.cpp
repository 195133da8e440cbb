// The test drivers under Wine, through their control channel and plain Win32
// calls: the interfaces the system enumerates, the receiver's requests and pending
// status reads, the keyboard filter's key reads, a HID collection's preparsed data
// under the system's HID class driver, cancellation, unplugging and the failure
// switches. scripts/wine-test.sh installs the drivers into the prefix first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "DeviceProtocol.h"
#include "HidParse.h"
#include "InterfacePaths.h"
#include "KestrelGuids.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelReceiver.h"
#include "SimHidDescriptors.h"
#include "TestDriverClient.h"
// After the Windows headers, which they build on; the HID library declares C
// functions without saying so.
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}

// The drivers' own copy of the codes (C, for the kernel) matches the module's.
static_assert(KSTR_RCV_QUERY_RECEIVER == RCV_IOCTL_QUERY_RECEIVER);
static_assert(KSTR_RCV_SET_RECEIVER == RCV_IOCTL_SET_RECEIVER);
static_assert(KSTR_RCV_QUERY_DEVICE == RCV_IOCTL_QUERY_DEVICE);
static_assert(KSTR_RCV_KEY_AND_FLOCK == RCV_IOCTL_KEY_AND_FLOCK);
static_assert(KSTR_RCV_READ_EVENT == RCV_IOCTL_READ_EVENT);
static_assert(KSTR_RCV_GET_VID_PID == RCV_REQUEST_GET_VID_PID && KSTR_RCV_GET_BATTERY == RCV_REQUEST_GET_BATTERY);
static_assert(KSTR_RCV_GET_SUB_DEVICE_ID == RCV_REQUEST_GET_SUB_DEVICE_ID && KSTR_RCV_FLOCK == RCV_REQUEST_FLOCK);
static_assert(KSTR_RCV_BLOCK_SIZE == RCV_REQUEST_SIZE && KSTR_RCV_LENGTH_SHORT == RCV_LENGTH_SHORT);
static_assert(KSTR_KBD_NOTIFICATIONS == KBDFLT_IOCTL_NOTIFICATIONS && KSTR_KBD_READ == KBDFLT_IOCTL_READ);
static_assert(KSTR_KBD_PRODUCT_ID == KBDFLT_IOCTL_PRODUCT_ID && KSTR_KBD_VENDOR_REQUEST == KBDFLT_IOCTL_VENDOR_REQUEST);

namespace {

// Generous: the system starts a device on its own thread.
constexpr DWORD kLimitMs = 20000;
constexpr DWORD kPollMs = 20;
constexpr USHORT kVendor = 0x0D5A;
constexpr GUID kHidClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

std::string Upper(std::string text) {
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

// The enumerated path that contains `part` (letter case aside), or "".
std::string FindInterface(const GUID& interfaceClass, const std::string& part) {
  for (const std::string& path : PresentInterfacePaths(&interfaceClass))
    if (Upper(path).find(Upper(part)) != std::string::npos) return path;
  return std::string();
}

// The HID class driver adds its collection on its own thread after our device
// started, and says nothing we could wait on: the enumeration is asked again until
// the collection is there, within the limit.
std::string WaitForInterface(const GUID& interfaceClass, const std::string& part) {
  for (DWORD waited = 0; waited < kLimitMs; waited += kPollMs) {
    std::string path = FindInterface(interfaceClass, part);
    if (!path.empty()) return path;
    Sleep(kPollMs);
  }
  return FindInterface(interfaceClass, part);
}

HANDLE OpenOverlapped(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
}

// One overlapped request and its outcome.
struct Io {
  OVERLAPPED overlapped = {};
  std::vector<BYTE> buffer;
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  bool pending = false;

  Io() { overlapped.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL); }
  ~Io() { CloseHandle(overlapped.hEvent); }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  void Control(HANDLE device, DWORD code, std::vector<BYTE> input, DWORD outputSize) {
    buffer = std::move(input);
    if (buffer.size() < outputSize) buffer.resize(outputSize);
    Start(DeviceIoControl(device, code, buffer.data(), (DWORD)buffer.size(), buffer.data(), outputSize, &bytes,
                          &overlapped));
  }
  void Read(HANDLE device, DWORD size) {
    buffer.assign(size, 0);
    Start(ReadFile(device, buffer.data(), size, &bytes, &overlapped));
  }
  void Start(BOOL ok) {
    error = ok ? ERROR_SUCCESS : GetLastError();
    pending = !ok && error == ERROR_IO_PENDING;
  }
  // The outcome once the request is over; false if it is still pending after the limit.
  bool Finish(HANDLE device, DWORD limitMs = kLimitMs) {
    if (!pending) return true;
    if (WaitForSingleObject(overlapped.hEvent, limitMs) != WAIT_OBJECT_0) return false;
    BOOL ok = GetOverlappedResult(device, &overlapped, &bytes, FALSE);
    error = ok ? ERROR_SUCCESS : GetLastError();
    pending = false;
    return true;
  }
  bool StillPending() const { return pending && WaitForSingleObject(overlapped.hEvent, 0) == WAIT_TIMEOUT; }
};

std::vector<BYTE> Block(USHORT length, USHORT request, USHORT deviceIndex, BYTE data0 = 0) {
  std::vector<BYTE> block(RCV_REQUEST_SIZE, 0);
  block[0] = (BYTE)length;
  block[1] = (BYTE)(length >> 8);
  block[2] = (BYTE)request;
  block[3] = (BYTE)(request >> 8);
  block[4] = (BYTE)deviceIndex;
  block[5] = (BYTE)(deviceIndex >> 8);
  block[6] = data0;
  return block;
}

class WineTestDrivers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { control_ = KstrTestOpen(); }
  static void TearDownTestSuite() { KstrTestClose(control_); }

  void SetUp() override {
    ASSERT_NE(control_, INVALID_HANDLE_VALUE) << "the test bus is not installed (error " << GetLastError() << ")";
  }
  void TearDown() override {
    for (uint32_t id : plugged_) KstrTestUnplug(control_, id, TRUE);
    for (uint32_t id : plugged_) EXPECT_TRUE(KstrTestWaitGone(control_, id, kLimitMs)) << "device " << id;
  }

  uint32_t Plugged(BOOL ok, uint32_t id) {
    EXPECT_TRUE(ok) << "error " << GetLastError();
    if (!ok) return 0;
    plugged_.push_back(id);
    EXPECT_TRUE(KstrTestWaitStarted(control_, id, kLimitMs)) << "error " << GetLastError();
    return id;
  }
  uint32_t PlugReceiver(USHORT productId) {
    uint32_t id = 0;
    BOOL ok = KstrTestPlugReceiver(control_, kVendor, productId, &id);
    return Plugged(ok, id);
  }
  uint32_t PlugFilter(uint32_t parent, USHORT productId) {
    uint32_t id = 0;
    BOOL ok = KstrTestPlugKeyboardFilter(control_, parent, kVendor, productId, &id);
    return Plugged(ok, id);
  }
  std::string InterfacePath(uint32_t id) {
    KSTRTEST_DEVICE_INFO info = {};
    EXPECT_TRUE(KstrTestQueryDevice(control_, id, &info));
    return info.InterfacePath;
  }
  // The receiver's interface as the system enumerates it, opened at the driver's suffix.
  HANDLE OpenReceiver(uint32_t id, GUID interfaceClass = GUID_CLASS_QUINTEL_USB_KEYBOARD) {
    std::string path = FindInterface(interfaceClass, InterfacePath(id));
    EXPECT_FALSE(path.empty()) << "no interface " << InterfacePath(id);
    return OpenOverlapped(path + "\\QHidusbK");
  }
  HANDLE OpenFilter(uint32_t id) {
    std::string path = FindInterface(GUID_CLASS_QUINTEL_USB_KBD, InterfacePath(id));
    EXPECT_GT(path.size(), 7u) << "no interface " << InterfacePath(id);
    if (path.size() <= 7) return INVALID_HANDLE_VALUE;
    return OpenOverlapped(Upper("\\\\.\\QUSBKBD" + path.substr(7)));
  }
  // A status read that the receiver holds, pending for the caller.
  void HeldStatusRead(HANDLE device, uint32_t receiver, Io* read,
                      std::vector<BYTE> block = std::vector<BYTE>(RCV_LENGTH_EVENT, 0)) {
    read->Control(device, RCV_IOCTL_READ_EVENT, std::move(block), RCV_LENGTH_EVENT);
    ASSERT_TRUE(read->pending) << "error " << read->error;
    ASSERT_TRUE(KstrTestWait(control_, receiver, KSTRTEST_WAIT_STATUS_TAKEN, kLimitMs));
  }
  void Unplugged(uint32_t id) { plugged_.erase(std::remove(plugged_.begin(), plugged_.end(), id), plugged_.end()); }

  static HANDLE control_;
  std::vector<uint32_t> plugged_;
};

HANDLE WineTestDrivers::control_ = INVALID_HANDLE_VALUE;

TEST_F(WineTestDrivers, ReceiverInterfaceAnswersTheRequestTable) {
  uint32_t receiver = PlugReceiver(0xC517);
  ASSERT_TRUE(KstrTestPair(control_, receiver, 0x00C6, 1));
  HANDLE device = OpenReceiver(receiver);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  struct Row {
    const char* what;
    DWORD code;
    std::vector<BYTE> block;
    DWORD error;
    size_t answerAt;
    std::vector<BYTE> answer;
  };
  const Row rows[] = {
      {"vendor and product ids",
       RCV_IOCTL_QUERY_RECEIVER,
       Block(0, RCV_REQUEST_GET_VID_PID, 0),
       0,
       6,
       {0x5A, 0x0D, 0x17, 0xC5}},
      {"sub-device id", RCV_IOCTL_QUERY_DEVICE, Block(0, RCV_REQUEST_GET_SUB_DEVICE_ID, 1), 0, 6, {0xC6, 0x00}},
      {"battery", RCV_IOCTL_QUERY_DEVICE, Block(RCV_LENGTH_SHORT, RCV_REQUEST_GET_BATTERY, 1), 0, 6, {7}},
      {"battery of another index",
       RCV_IOCTL_QUERY_DEVICE,
       Block(RCV_LENGTH_SHORT, RCV_REQUEST_GET_BATTERY, 2),
       ERROR_INVALID_PARAMETER,
       0,
       {}},
      {"battery on the wrong code",
       RCV_IOCTL_QUERY_RECEIVER,
       Block(RCV_LENGTH_SHORT, RCV_REQUEST_GET_BATTERY, 1),
       ERROR_INVALID_PARAMETER,
       0,
       {}},
      {"a short block", RCV_IOCTL_QUERY_RECEIVER, std::vector<BYTE>(8, 0), ERROR_INVALID_PARAMETER, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Io io;
    io.Control(device, row.code, row.block, (DWORD)row.block.size());
    ASSERT_TRUE(io.Finish(device));
    EXPECT_EQ(io.error, row.error);
    if (row.error != 0) continue;
    EXPECT_EQ(io.bytes, (DWORD)RCV_REQUEST_SIZE);
    EXPECT_EQ(std::vector<BYTE>(io.buffer.begin() + row.answerAt, io.buffer.begin() + row.answerAt + row.answer.size()),
              row.answer);
  }

  KSTRTEST_TOTALS totals = {};
  ASSERT_TRUE(KstrTestGetTotals(control_, receiver, &totals));
  EXPECT_EQ(totals.Opens, 1u);
  EXPECT_EQ(totals.Requests, 6u);
  EXPECT_EQ(totals.Rejected, 3u);
  KSTRTEST_REQUEST_RECORD records[8] = {};
  uint32_t count = 0;
  ASSERT_TRUE(KstrTestReadRequests(control_, receiver, 0, records, 8, &count, nullptr));
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(records[2].Code, (uint32_t)RCV_IOCTL_QUERY_DEVICE);
  EXPECT_EQ(records[2].Input[2], RCV_REQUEST_GET_BATTERY);
  EXPECT_EQ(records[3].Status, (int32_t)0xC000000D);  // STATUS_INVALID_PARAMETER
  CloseHandle(device);
}

TEST_F(WineTestDrivers, StatusReadPendsUntilARecordAndCancelEndsIt) {
  uint32_t receiver = PlugReceiver(0xC517);
  HANDLE device = OpenReceiver(receiver);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);

  Io read;
  std::vector<BYTE> header = {RCV_LENGTH_EVENT, 0, 0x11, 0x22, 0x33, 0x44};
  header.resize(RCV_LENGTH_EVENT, 0);
  ASSERT_NO_FATAL_FAILURE(HeldStatusRead(device, receiver, &read, header));
  EXPECT_TRUE(read.StillPending());

  ASSERT_TRUE(KstrTestSetStatus(control_, receiver, KSTRTEST_FIELD_BATTERY, 3));
  ASSERT_TRUE(read.Finish(device));
  EXPECT_EQ(read.error, 0u);
  EXPECT_EQ(read.bytes, 20u);
  EXPECT_EQ(std::vector<BYTE>(read.buffer.begin(), read.buffer.begin() + 6),
            std::vector<BYTE>(header.begin(), header.begin() + 6));
  EXPECT_EQ(read.buffer[6], 3);      // battery
  EXPECT_EQ(read.buffer[7], 1);      // channel
  EXPECT_EQ(read.buffer[18], 0xFF);  // no undefined key

  // A record sent while no read is pending waits for the next read.
  const uint8_t record[KSTRTEST_STATUS_RECORD_SIZE] = {0, 0, 0, 0, 0, 0, 5, 2};
  ASSERT_TRUE(KstrTestSendStatusRecord(control_, receiver, record));
  Io next;
  next.Control(device, RCV_IOCTL_READ_EVENT, header, RCV_LENGTH_EVENT);
  ASSERT_TRUE(next.Finish(device));
  EXPECT_EQ(next.error, 0u);
  EXPECT_EQ(next.buffer[6], 5);
  EXPECT_EQ(next.buffer[7], 2);

  Io cancelled;
  cancelled.Control(device, RCV_IOCTL_READ_EVENT, header, RCV_LENGTH_EVENT);
  ASSERT_TRUE(cancelled.pending);
  ASSERT_TRUE(CancelIo(device));
  ASSERT_TRUE(cancelled.Finish(device));
  EXPECT_EQ(cancelled.error, (DWORD)ERROR_OPERATION_ABORTED);
  KSTRTEST_TOTALS totals = {};
  ASSERT_TRUE(KstrTestGetTotals(control_, receiver, &totals));
  EXPECT_EQ(totals.Cancelled, 1u);
  EXPECT_EQ(totals.StatusReadsPending, 0u);
  CloseHandle(device);
}

// The driver hears a handle go with a request still pending on it; nothing waits
// on that, so the totals are asked again within the limit.
TEST_F(WineTestDrivers, ClosingAHandleEndsTheReadsPendingOnIt) {
  uint32_t receiver = PlugReceiver(0xC517);
  HANDLE device = OpenReceiver(receiver);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  Io read;
  ASSERT_NO_FATAL_FAILURE(HeldStatusRead(device, receiver, &read));
  CloseHandle(device);
  KSTRTEST_TOTALS totals = {};
  for (DWORD waited = 0; waited < kLimitMs; waited += kPollMs) {
    ASSERT_TRUE(KstrTestGetTotals(control_, receiver, &totals));
    if (totals.StatusReadsPending == 0 && totals.Closes == 1) break;
    Sleep(kPollMs);
  }
  EXPECT_EQ(totals.StatusReadsPending, 0u);
  EXPECT_EQ(totals.Closes, 1u);
  EXPECT_EQ(totals.Cancelled, 1u);
}

TEST_F(WineTestDrivers, KeyboardFilterReadsKeyReportsAndAnswersFLock) {
  uint32_t receiver = PlugReceiver(0xC517);
  uint32_t filter = PlugFilter(receiver, 0xC517);
  HANDLE device = OpenFilter(filter);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  Io productId;
  productId.Control(device, KBDFLT_IOCTL_PRODUCT_ID, std::vector<BYTE>(4, 0), 4);
  ASSERT_TRUE(productId.Finish(device));
  EXPECT_EQ(productId.error, 0u);
  EXPECT_EQ(productId.buffer, (std::vector<BYTE>{0x17, 0xC5, 0, 0}));

  const uint8_t report[KSTRTEST_KEY_REPORT_SIZE] = {5, 2, 0xE9, 0, 0};
  BOOL delivered = TRUE;
  ASSERT_TRUE(KstrTestSendKeyReport(control_, filter, report, &delivered));
  EXPECT_FALSE(delivered) << "notifications are off";

  Io on;
  on.Control(device, KBDFLT_IOCTL_NOTIFICATIONS, {1}, 1);
  ASSERT_TRUE(on.Finish(device));
  EXPECT_EQ(on.error, 0u);
  Io read;
  read.Control(device, KBDFLT_IOCTL_READ, std::vector<BYTE>(5, 0), 5);
  ASSERT_TRUE(read.pending);
  ASSERT_TRUE(KstrTestWait(control_, filter, KSTRTEST_WAIT_KEYS_TAKEN, kLimitMs));
  ASSERT_TRUE(KstrTestSendKeyReport(control_, filter, report, &delivered));
  EXPECT_TRUE(delivered);
  ASSERT_TRUE(read.Finish(device));
  EXPECT_EQ(read.error, 0u);
  EXPECT_EQ(read.buffer, std::vector<BYTE>(report, report + 5));

  uint32_t data = 1;
  std::vector<BYTE> vendor = {0x40, 0x02, 0x1A, 0x00, 0x01, 0x00, 0x00, 0x00};
  uint64_t address = (uint64_t)(uintptr_t)&data;
  for (int i = 0; i < 8; ++i) vendor.push_back((BYTE)(address >> (8 * i)));
  Io request;
  request.Control(device, KBDFLT_IOCTL_VENDOR_REQUEST, vendor, 16);
  ASSERT_TRUE(request.Finish(device));
  EXPECT_EQ(request.error, 0u);
  std::vector<BYTE> command = Block(0, 31, 0);
  Io fLock;
  fLock.Control(device, KBDFLT_IOCTL_READ, command, 24);
  ASSERT_TRUE(fLock.Finish(device));
  EXPECT_EQ(fLock.error, 0u);
  EXPECT_EQ(fLock.buffer[6], 1);
  KSTRTEST_KEYBOARD_STATE state = {};
  ASSERT_TRUE(KstrTestGetKeyboard(control_, filter, &state));
  EXPECT_EQ(state.VendorRequests, 1u);
  EXPECT_EQ(state.DroppedReports, 1u);
  EXPECT_EQ(state.NotificationsOn, 1);
  CloseHandle(device);
}

TEST_F(WineTestDrivers, HidCollectionIsTheSystemsWithItsPreparsedDataAndReports) {
  const std::vector<uint8_t>& descriptor = simpnp::HidDescriptor(simpnp::HidCollectionKind::ConsumerControl);
  uint32_t hid = 0;
  BOOL ok =
      KstrTestPlugHidCollection(control_, 0, kVendor, 0xC51A, 1, descriptor.data(), (uint32_t)descriptor.size(), &hid);
  Plugged(ok, hid);
  std::string path = WaitForInterface(kHidClass, "VID_0D5A&PID_C51A&MI_01");
  ASSERT_FALSE(path.empty()) << "the HID class driver made no collection";
  HANDLE collection = OpenOverlapped(path);
  ASSERT_NE(collection, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  PHIDP_PREPARSED_DATA preparsed = NULL;
  ASSERT_TRUE(HidD_GetPreparsedData(collection, &preparsed));
  HIDP_CAPS caps = {};
  ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(caps.UsagePage, 0x0C);
  EXPECT_EQ(caps.Usage, 0x01);
  EXPECT_EQ(caps.InputReportByteLength, 4);
  ASSERT_GE(caps.NumberInputButtonCaps, 1);
  std::vector<HIDP_BUTTON_CAPS> buttons(caps.NumberInputButtonCaps);
  USHORT count = caps.NumberInputButtonCaps;
  ASSERT_EQ(HidP_GetButtonCaps(HidP_Input, buttons.data(), &count, preparsed), HIDP_STATUS_SUCCESS);
  EXPECT_EQ(buttons[0].ReportID, simpnp::kConsumerReportId);
  HidD_FreePreparsedData(preparsed);

  ASSERT_TRUE(KstrTestWait(control_, hid, KSTRTEST_WAIT_HID_READING, kLimitMs));
  Io read;
  read.Read(collection, caps.InputReportByteLength);
  const uint8_t report[] = {simpnp::kConsumerReportId, 0xE9, 0x00, 0x00};
  BOOL delivered = FALSE;
  ASSERT_TRUE(KstrTestSendHidReport(control_, hid, report, sizeof(report), &delivered));
  EXPECT_TRUE(delivered);
  ASSERT_TRUE(read.Finish(collection));
  EXPECT_EQ(read.error, 0u);
  EXPECT_EQ(read.buffer, std::vector<BYTE>(report, report + sizeof(report)));

  // The HID class driver's own read thread waits on the bus; a surprise unplug ends
  // its read, so the collection goes and a read of ours ends with it.
  Io pending;
  pending.Read(collection, caps.InputReportByteLength);
  ASSERT_TRUE(pending.pending) << "error " << pending.error;
  ASSERT_TRUE(KstrTestUnplug(control_, hid, TRUE));
  Unplugged(hid);
  ASSERT_TRUE(KstrTestWaitGone(control_, hid, kLimitMs));
  ASSERT_TRUE(pending.Finish(collection));
  EXPECT_NE(pending.error, 0u);
  CloseHandle(collection);
  EXPECT_EQ(FindInterface(kHidClass, "VID_0D5A&PID_C51A&MI_01"), "");
}

TEST_F(WineTestDrivers, UnplugEndsPendingReadsAndTakesTheInterfaceAway) {
  for (BOOL surprise : {TRUE, FALSE}) {
    SCOPED_TRACE(surprise ? "surprise removal" : "orderly removal");
    uint32_t receiver = PlugReceiver(0xC517);
    std::string path = FindInterface(GUID_CLASS_QUINTEL_USB_KEYBOARD, InterfacePath(receiver));
    HANDLE device = OpenReceiver(receiver);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    Io read;
    ASSERT_NO_FATAL_FAILURE(HeldStatusRead(device, receiver, &read));

    ASSERT_TRUE(KstrTestUnplug(control_, receiver, surprise));
    Unplugged(receiver);
    ASSERT_TRUE(read.Finish(device));
    EXPECT_EQ(read.error, (DWORD)ERROR_OPERATION_ABORTED);
    ASSERT_TRUE(KstrTestWaitGone(control_, receiver, kLimitMs));
    EXPECT_EQ(FindInterface(GUID_CLASS_QUINTEL_USB_KEYBOARD, path), "");
    Io later;
    later.Control(device, RCV_IOCTL_QUERY_RECEIVER, Block(0, RCV_REQUEST_GET_VID_PID, 0), RCV_REQUEST_SIZE);
    ASSERT_TRUE(later.Finish(device));
    EXPECT_NE(later.error, 0u);
    CloseHandle(device);
    EXPECT_EQ(OpenOverlapped(path + "\\QHidusbK"), INVALID_HANDLE_VALUE);
  }
}

TEST_F(WineTestDrivers, FailureSwitchesFailOpensAndRequestsOrLeaveThemUnanswered) {
  uint32_t receiver = PlugReceiver(0xC517);
  std::string path = FindInterface(GUID_CLASS_QUINTEL_USB_KEYBOARD, InterfacePath(receiver)) + "\\QHidusbK";

  KSTRTEST_FAILURE failure = {receiver, KSTRTEST_FAIL_OPEN, 0, 0, 0};
  ASSERT_TRUE(KstrTestSetFailure(control_, failure));
  EXPECT_EQ(OpenOverlapped(path), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(KstrTestClearFailure(control_, receiver));
  HANDLE device = OpenOverlapped(path);
  ASSERT_NE(device, INVALID_HANDLE_VALUE) << "error " << GetLastError();

  failure = {receiver, KSTRTEST_FAIL_REQUEST, RCV_IOCTL_QUERY_RECEIVER, (int32_t)0xC000009D, 0};
  ASSERT_TRUE(KstrTestSetFailure(control_, failure));
  Io failed;
  failed.Control(device, RCV_IOCTL_QUERY_RECEIVER, Block(0, RCV_REQUEST_GET_VID_PID, 0), RCV_REQUEST_SIZE);
  ASSERT_TRUE(failed.Finish(device));
  EXPECT_EQ(failed.error, (DWORD)ERROR_DEVICE_NOT_CONNECTED);

  failure = {receiver, KSTRTEST_FAIL_NO_ANSWER, 0, 0, 0};
  ASSERT_TRUE(KstrTestSetFailure(control_, failure));
  Io unanswered;
  unanswered.Control(device, RCV_IOCTL_QUERY_RECEIVER, Block(0, RCV_REQUEST_GET_VID_PID, 0), RCV_REQUEST_SIZE);
  ASSERT_TRUE(unanswered.pending);
  EXPECT_TRUE(unanswered.StillPending());
  ASSERT_TRUE(CancelIo(device));
  ASSERT_TRUE(unanswered.Finish(device));
  EXPECT_EQ(unanswered.error, (DWORD)ERROR_OPERATION_ABORTED);

  ASSERT_TRUE(KstrTestClearFailure(control_, receiver));
  KSTRTEST_FAILURE bad = {receiver, KSTRTEST_FAIL_REQUEST, 0, 0, 0};
  EXPECT_FALSE(KstrTestSetFailure(control_, bad)) << "a failure needs a failing status";
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  KSTRTEST_FAILURE unknown = {0xFFFF, KSTRTEST_FAIL_NONE, 0, 0, 0};
  EXPECT_FALSE(KstrTestSetFailure(control_, unknown));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_FOUND);
  CloseHandle(device);
}

// Where Wine 8.0's HidP_GetUsages departs from the HID definition of an array field,
// which the simulated host follows (a value v names the usage UsageMinimum + v -
// LogicalMinimum; a value outside the logical range names none), on the report of
// the test below (every data byte 0x04), sorted: for the keyboard's key array
// (logical and usage minimum 0) Wine names usage 3 where 4 is meant, and for the
// 16-bit consumer arrays (0x0404 is above their logical maximum) it names usage 4.
const std::vector<USHORT>* WineUsagesDeparture(simpnp::HidCollectionKind kind, USHORT page) {
  static const std::vector<USHORT> kBootKeys = {3, 3, 3, 3, 3, 3, 0xE2};
  static const std::vector<USHORT> kConsumer = {4, 4};
  static const std::vector<USHORT> kConsumerLong = {4, 4, 4, 4, 4, 4};
  if (kind == simpnp::HidCollectionKind::BootKeyboard && page == 0x07) return &kBootKeys;
  if (kind == simpnp::HidCollectionKind::ConsumerControl && page == 0x0C) return &kConsumer;
  if (kind == simpnp::HidCollectionKind::ConsumerLongReport && page == 0x0C) return &kConsumerLong;
  return nullptr;
}

// Wine's HID parsing against the simulated host's, descriptor by descriptor: the
// capabilities, every input button capability, and the usages of one report that
// turns one button usage on.
TEST_F(WineTestDrivers, WinesHidParsingAgreesWithTheSimulatedHosts) {
  const simpnp::HidCollectionKind kinds[] = {
      simpnp::HidCollectionKind::BootKeyboard,       simpnp::HidCollectionKind::ConsumerControl,
      simpnp::HidCollectionKind::ConsumerBitmap,     simpnp::HidCollectionKind::ConsumerValuesOnly,
      simpnp::HidCollectionKind::ConsumerLongReport, simpnp::HidCollectionKind::Vendor,
  };
  uint32_t collection = 0x10;
  for (simpnp::HidCollectionKind kind : kinds) {
    SCOPED_TRACE(simpnp::HidCollectionName(kind));
    const std::vector<uint8_t>& descriptor = simpnp::HidDescriptor(kind);
    simhid::Collection sim;
    std::string why;
    ASSERT_TRUE(simhid::ParseDescriptor(descriptor.data(), descriptor.size(), &sim, &why)) << why;

    uint32_t hid = 0;
    ++collection;
    BOOL ok = KstrTestPlugHidCollection(control_, 0, kVendor, 0xC51B, collection, descriptor.data(),
                                        (uint32_t)descriptor.size(), &hid);
    Plugged(ok, hid);
    char part[32];
    wsprintfA(part, "VID_0D5A&PID_C51B&MI_%02X", collection);
    std::string path = WaitForInterface(kHidClass, part);
    ASSERT_FALSE(path.empty());
    HANDLE device = OpenOverlapped(path);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    PHIDP_PREPARSED_DATA preparsed = NULL;
    ASSERT_TRUE(HidD_GetPreparsedData(device, &preparsed));

    tHidCaps wine = {};
    tHidCaps simCaps = {};
    ASSERT_EQ(HidP_GetCaps(preparsed, reinterpret_cast<HIDP_CAPS*>(&wine)), HIDP_STATUS_SUCCESS);
    ASSERT_EQ(simhid::GetCaps(sim, &simCaps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(wine.UsagePage, simCaps.UsagePage);
    EXPECT_EQ(wine.Usage, simCaps.Usage);
    EXPECT_EQ(wine.InputReportByteLength, simCaps.InputReportByteLength);
    EXPECT_EQ(wine.NumberLinkCollectionNodes, simCaps.NumberLinkCollectionNodes);
    EXPECT_EQ(wine.NumberInputButtonCaps, simCaps.NumberInputButtonCaps);
    EXPECT_EQ(wine.NumberInputValueCaps, simCaps.NumberInputValueCaps);
    EXPECT_EQ(wine.NumberInputDataIndices, simCaps.NumberInputDataIndices);

    USHORT wineCount = wine.NumberInputButtonCaps;
    USHORT simCount = simCaps.NumberInputButtonCaps;
    std::vector<tHidButtonCaps> wineButtons(wineCount + 1), simButtons(simCount + 1);
    if (wineCount > 0) {
      EXPECT_EQ(HidP_GetButtonCaps(HidP_Input, reinterpret_cast<HIDP_BUTTON_CAPS*>(wineButtons.data()), &wineCount,
                                   preparsed),
                HIDP_STATUS_SUCCESS);
    }
    if (simCount > 0) {
      EXPECT_EQ(simhid::GetButtonCaps(sim, HidP_Input, simButtons.data(), &simCount), HIDP_STATUS_SUCCESS);
    }
    ASSERT_EQ(wineCount, simCount);
    // Where they differ: of a main item that lists single usages, Wine returns the
    // capabilities last usage first and numbers their data indices in that order; the
    // simulated host keeps the declaration order. The platform documents no order (and
    // the module reads only the first record's report id), so the records are compared
    // by usage, and a single usage's data index only as part of the whole set. The
    // fields a single usage leaves reserved (UsageMax, DataIndexMax) are not compared.
    auto byUsage = [](const tHidButtonCaps& a, const tHidButtonCaps& b) {
      return a.UsagePage != b.UsagePage ? a.UsagePage < b.UsagePage : a.UsageMin < b.UsageMin;
    };
    wineButtons.resize(wineCount);
    simButtons.resize(simCount);
    std::sort(wineButtons.begin(), wineButtons.end(), byUsage);
    std::sort(simButtons.begin(), simButtons.end(), byUsage);
    std::vector<USHORT> wineIndices, simIndices;
    for (USHORT i = 0; i < wineCount; ++i) {
      SCOPED_TRACE("button caps of usage " + std::to_string(wineButtons[i].UsageMin));
      const tHidButtonCaps& w = wineButtons[i];
      const tHidButtonCaps& m = simButtons[i];
      EXPECT_EQ(w.UsagePage, m.UsagePage);
      EXPECT_EQ(w.ReportID, m.ReportID);
      EXPECT_EQ(w.BitField, m.BitField);
      EXPECT_EQ(w.LinkCollection, m.LinkCollection);
      EXPECT_EQ(w.IsRange, m.IsRange);
      EXPECT_EQ(w.IsAbsolute, m.IsAbsolute);
      EXPECT_EQ(w.UsageMin, m.UsageMin);
      if (w.IsRange && m.IsRange) {
        EXPECT_EQ(w.UsageMax, m.UsageMax);
        EXPECT_EQ(w.DataIndexMin, m.DataIndexMin);
        EXPECT_EQ(w.DataIndexMax, m.DataIndexMax);
      } else {
        wineIndices.push_back(w.DataIndexMin);
        simIndices.push_back(m.DataIndexMin);
      }
    }
    std::sort(wineIndices.begin(), wineIndices.end());
    std::sort(simIndices.begin(), simIndices.end());
    EXPECT_EQ(wineIndices, simIndices);

    if (wineCount > 0 && !sim.inputs.empty()) {
      // One report, every data byte 0x04, read for each page with button usages (the
      // report is made by hand: Wine 8.0's HidP_SetUsages writes out of bounds for
      // usage 0 and puts an array's usage u as the value u + 1).
      std::vector<char> report(wine.InputReportByteLength, 0x04);
      report[0] = (char)wineButtons[0].ReportID;
      std::vector<USHORT> pages;
      for (const tHidButtonCaps& caps : wineButtons) pages.push_back(caps.UsagePage);
      pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
      for (USHORT page : pages) {
        SCOPED_TRACE("usages of page " + std::to_string(page));
        USHORT wineUsages[64] = {};
        USHORT simUsages[64] = {};
        ULONG wineLength = 64;
        ULONG simLength = 64;
        std::vector<char> copy = report;
        NTSTATUS wineStatus = HidP_GetUsages(HidP_Input, page, 0, wineUsages, &wineLength, preparsed, report.data(),
                                             (ULONG)report.size());
        NTSTATUS simStatus =
            simhid::GetUsages(sim, HidP_Input, page, simUsages, &simLength, copy.data(), (ULONG)copy.size());
        EXPECT_EQ(wineStatus, simStatus);
        std::vector<USHORT> wineList(wineUsages, wineUsages + wineLength);
        std::vector<USHORT> simList(simUsages, simUsages + simLength);
        // Wine lists a variable field's usages last first, as its capabilities.
        std::sort(wineList.begin(), wineList.end());
        std::sort(simList.begin(), simList.end());
        const std::vector<USHORT>* departure = WineUsagesDeparture(kind, page);
        if (departure != nullptr) {
          EXPECT_EQ(wineList, *departure) << "Wine's departure changed";
          continue;
        }
        EXPECT_EQ(wineList, simList);
      }
    }
    HidD_FreePreparsedData(preparsed);
    CloseHandle(device);
  }
}

}  // namespace
