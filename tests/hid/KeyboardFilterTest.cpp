// The world's USB keyboard filter driver: its path, the product id, key
// notifications and the key-report read, the F-Lock command block and the vendor
// request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SimKeyboardFilter.h"
#include "SimPnp.h"
#include "TestSupport.h"

using simpnp::KeyReport;
using simpnp::MakeKeyReport;
using testsupport::kWaitLimitMs;

namespace {

using Bytes = std::vector<BYTE>;

// One overlapped request of its own, with buffer and event.
struct Call {
  // The driver writes into the buffer and the OVERLAPPED of this object while a request is
  // pending, so the object has to stay in place until Finish has seen the end of it. The
  // destructor closes the event without waiting.
  explicit Call(Bytes in) : buffer(std::move(in)) {
    memset(&ovl, 0, sizeof(ovl));
    ovl.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
  }
  ~Call() { CloseHandle(ovl.hEvent); }
  // TRUE when it completed at once; error holds the last error either way.
  BOOL Issue(HANDLE h, DWORD code) {
    // One buffer serves as input and output, so the answer overwrites the request.
    BOOL ok = DeviceIoControl(h, code, buffer.data(), (DWORD)buffer.size(), buffer.data(), (DWORD)buffer.size(),
                              &returned, &ovl);
    // ERROR_IO_PENDING in error means that the request was accepted and is still running; the
    // caller then has to call Finish.
    error = ok ? ERROR_SUCCESS : GetLastError();
    return ok;
  }
  // Waits for a pending request; the completion's error.
  DWORD Finish(HANDLE h) {
    if (!testsupport::WaitSignalled(ovl.hEvent)) return ERROR_TIMEOUT;
    // No waiting here, as the event is already signalled. A wait that ran out was reported above
    // as ERROR_TIMEOUT, which keeps it apart from the driver's own errors.
    return GetOverlappedResult(h, &ovl, &returned, FALSE) ? ERROR_SUCCESS : GetLastError();
  }
  Bytes buffer;
  OVERLAPPED ovl;
  DWORD returned = 0;
  DWORD error = 0;
};

// Each test gets a fresh world with one keyboard and an overlapped handle to its filter driver.
// Requests go in through Send or a Call, while the simpnp functions play the hardware side: they
// push key reports and read or set the driver's state.
class KeyboardFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    simpnp::Reset();
    kb = simpnp::AddUsbKeyboard(simpnp::AddUsbAncestors().hub);
    ASSERT_NE(kb.filter, nullptr);
    handle = CreateFileA(simpnp::KeyboardFilterPath(simpnp::InterfacePath(kb.filterInterface)).c_str(),
                         GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, NULL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // gtest runs TearDown even after a failed ASSERT in SetUp, so the handle may never have been
    // opened.
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    EXPECT_EQ(simdrv::GuardViolations(simpnp::KeyboardFilterDriver(kb.filter)), 0u);
    simpnp::Reset();
  }

  // A request that completes at once; its error.
  DWORD Send(DWORD code, Bytes* pBuffer) {
    Call call(*pBuffer);
    // A request that goes pending is waited out, so the caller gets the final error in either
    // case. Not for a read with nothing queued: that would last until the wait limit.
    if (!call.Issue(handle, code) && call.error == ERROR_IO_PENDING) call.error = call.Finish(handle);
    *pBuffer = call.buffer;
    return call.error;
  }

  bool Notifications(BYTE on) {
    Bytes b = {on};
    return Send(SIM_KBDFLT_IOCTL_NOTIFICATIONS, &b) == ERROR_SUCCESS;
  }

  static Bytes ReportBytes(const KeyReport& r) { return Bytes(r.begin(), r.end()); }

  simpnp::UsbKeyboard kb;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

}  // namespace

TEST(KeyboardFilterPath, TheInterfacePathAfterItsSeventhCharacterInUpperCase) {
  EXPECT_EQ(simpnp::KeyboardFilterPath("\\\\?\\usb#vid_0d5a&pid_c702#7&1#{78bb0afc}"),
            "\\\\.\\QUSBKBD#VID_0D5A&PID_C702#7&1#{78BB0AFC}");
  EXPECT_EQ(simpnp::KeyboardFilterPath("\\\\?\\usb"), "");
}

TEST_F(KeyboardFilter, AnswersTheProductId) {
  // The product of the path ("...&pid_pppp#...").
  std::string path = simpnp::InterfacePath(kb.filterInterface);
  // Skips the four characters of "pid_" and reads the next four as hexadecimal digits.
  ULONG product = std::stoul(path.substr(path.find("pid_") + 4, 4), nullptr, 16);
  Bytes b(4, 0);
  ASSERT_EQ(Send(SIM_KBDFLT_IOCTL_PRODUCT_ID, &b), (DWORD)ERROR_SUCCESS);
  // The id comes back as four bytes, lowest first, with the upper two zero: 0xBEEF below reads EF
  // BE 00 00. A buffer of two bytes is refused, not partly filled.
  EXPECT_EQ(b, (Bytes{(BYTE)product, (BYTE)(product >> 8), 0, 0}));
  simpnp::SetKeyboardProductId(kb.filter, 0xBEEF);
  ASSERT_EQ(Send(SIM_KBDFLT_IOCTL_PRODUCT_ID, &b), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(b, (Bytes{0xEF, 0xBE, 0, 0}));
  Bytes small(2, 0);
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_PRODUCT_ID, &small), (DWORD)ERROR_INVALID_PARAMETER);

  simpnp::UsbReceiver rx = simpnp::AddUsbReceiver(simpnp::AddUsbAncestors().hub, {0x0D5A, 0xC7AA});
  // Opened without FILE_FLAG_OVERLAPPED, so the request below may pass NULL for the OVERLAPPED and
  // returns when it is finished.
  HANDLE h = CreateFileA(simpnp::KeyboardFilterPath(simpnp::InterfacePath(rx.filterInterface)).c_str(),
                         GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD id = 0, returned = 0;
  ASSERT_TRUE(DeviceIoControl(h, SIM_KBDFLT_IOCTL_PRODUCT_ID, &id, 4, &id, 4, &returned, NULL));
  EXPECT_EQ(id, 0xC7AAu) << "a receiver's keyboard interface answers the receiver's product id";
  CloseHandle(h);
}

TEST_F(KeyboardFilter, AReadPendsUntilAReportArrives) {
  ASSERT_TRUE(Notifications(1));
  // The size of the buffer matters: five bytes ask for a key report, while the same control code
  // with 24 bytes is a command block.
  Call read(ReportBytes(MakeKeyReport(0, 0)));
  ASSERT_FALSE(read.Issue(handle, SIM_KBDFLT_IOCTL_READ));
  ASSERT_EQ(read.error, (DWORD)ERROR_IO_PENDING);
  // TRUE means that the report was handed to a read or queued, FALSE that it was dropped.
  EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(3, 0xE9)));
  ASSERT_EQ(read.Finish(handle), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(read.returned, 5u);
  EXPECT_EQ(read.buffer, ReportBytes(MakeKeyReport(3, 0xE9)));
}

TEST_F(KeyboardFilter, ReportsWithoutAPendingReadAreQueuedInOrder) {
  ASSERT_TRUE(Notifications(1));
  const KeyReport sent[] = {MakeKeyReport(3, 0xE9), MakeKeyReport(3, 0), MakeKeyReport(4, 0xFF)};
  for (const KeyReport& r : sent) EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, r));
  EXPECT_EQ(simpnp::QueuedKeyReports(kb.filter), 3u);
  for (const KeyReport& r : sent) {
    // A cleared buffer for each read, so a match cannot be left over from the report before.
    Bytes b = ReportBytes(MakeKeyReport(0, 0));
    ASSERT_EQ(Send(SIM_KBDFLT_IOCTL_READ, &b), (DWORD)ERROR_SUCCESS);
    EXPECT_EQ(b, ReportBytes(r));
  }
  EXPECT_EQ(simpnp::QueuedKeyReports(kb.filter), 0u);
}

TEST_F(KeyboardFilter, ReportsWhileNotificationsAreOffAreNotDelivered) {
  EXPECT_FALSE(simpnp::KeyNotificationsOn(kb.filter));
  Call read(ReportBytes(MakeKeyReport(0, 0)));
  // A read is accepted while notifications are off; it just stays pending.
  ASSERT_FALSE(read.Issue(handle, SIM_KBDFLT_IOCTL_READ));
  EXPECT_FALSE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(3, 0xE9)));
  ASSERT_TRUE(Notifications(1));
  // The waiting read gets this report and not 0xE9: what arrived while notifications were off is
  // not kept for later delivery.
  EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(3, 0xEA)));
  ASSERT_EQ(read.Finish(handle), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(read.buffer, ReportBytes(MakeKeyReport(3, 0xEA)));
  ASSERT_TRUE(Notifications(0));
  EXPECT_FALSE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(2, 1)));
  std::vector<KeyReport> dropped = simpnp::DroppedKeyReports(kb.filter);
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0], MakeKeyReport(3, 0xE9));
  EXPECT_EQ(dropped[1], MakeKeyReport(2, 1));
  // The switch byte is 0 or 1; another value is refused.
  Bytes bad = {2};
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_NOTIFICATIONS, &bad), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST_F(KeyboardFilter, ACancelledReadEndsAborted) {
  ASSERT_TRUE(Notifications(1));
  Call read(ReportBytes(MakeKeyReport(0, 0)));
  ASSERT_FALSE(read.Issue(handle, SIM_KBDFLT_IOCTL_READ));
  // CancelIo ends only requests issued by the calling thread, so the read and the cancel have to
  // come from the same one.
  ASSERT_TRUE(CancelIo(handle));
  EXPECT_EQ(read.Finish(handle), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(3, 0xE9)));
  EXPECT_EQ(simpnp::QueuedKeyReports(kb.filter), 1u) << "the cancelled read takes no report";
}

TEST_F(KeyboardFilter, TheCommandBlockAnswersTheFLockState) {
  simpnp::SetKeyboardFLock(kb.filter, 1);
  Bytes block(24, 0);
  // The request goes in at byte 2 and the F-Lock state comes back at byte 6, with byte 2 left as
  // it was.
  block[0] = 8;
  block[2] = SIM_KBDFLT_REQUEST_GET_FLOCK;
  ASSERT_EQ(Send(SIM_KBDFLT_IOCTL_READ, &block), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(block[6], 1);
  EXPECT_EQ(block[2], SIM_KBDFLT_REQUEST_GET_FLOCK);
  Bytes other(24, 0);
  other[2] = 30;
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_READ, &other), (DWORD)ERROR_INVALID_PARAMETER);
  // Same control code again, but eight bytes are neither the five of a key report nor the 24 of a
  // command block.
  Bytes odd(8, 0);
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_READ, &odd), (DWORD)ERROR_INVALID_PARAMETER) << "neither report nor command";
}

TEST_F(KeyboardFilter, TheVendorRequestSetsTheFLockState) {
  // Only its address is used: the request needs a non-null address even though its length is 0.
  ULONG zero = 0;
  // Builds the 16-byte block: type and request in a byte each, then value, index and length as
  // 16-bit fields at 2, 4 and 6, and the address at 8. The address is widened to 64 bits, so the
  // layout is the same in a 32-bit build.
  auto request = [&](BYTE type, BYTE req, USHORT value, USHORT index, USHORT length, const void* address) {
    Bytes b(16, 0);
    b[0] = type;
    b[1] = req;
    memcpy(&b[2], &value, 2);
    memcpy(&b[4], &index, 2);
    memcpy(&b[6], &length, 2);
    ULONGLONG a = (ULONGLONG)(ULONG_PTR)address;
    memcpy(&b[8], &a, 8);
    return b;
  };
  Bytes on = request(0x40, 0x02, 0x001A, 1, 0, &zero);
  ASSERT_EQ(Send(SIM_KBDFLT_IOCTL_VENDOR_REQUEST, &on), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(simpnp::KeyboardFLock(kb.filter), 1);
  // Each full-size row has one field that is not accepted. Apart from the index row they carry
  // index 0, not the 1 sent above, so a row carried out by mistake could show in the check that
  // F-Lock is still 1.
  const struct {
    const char* name;
    Bytes request;
  } refused[] = {
      {"request type", request(0xC0, 0x02, 0x001A, 0, 0, &zero)},
      {"request", request(0x40, 0x03, 0x001A, 0, 0, &zero)},
      {"value", request(0x40, 0x02, 0x001B, 0, 0, &zero)},
      {"index", request(0x40, 0x02, 0x001A, 2, 0, &zero)},
      {"length", request(0x40, 0x02, 0x001A, 0, 4, &zero)},
      {"no address", request(0x40, 0x02, 0x001A, 0, 0, nullptr)},
      {"short block", Bytes(8, 0)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    Bytes b = r.request;
    EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_VENDOR_REQUEST, &b), (DWORD)ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(simpnp::KeyboardFLock(kb.filter), 1) << "a refused request changes nothing";
  // The list of vendor requests holds just the accepted one, unlike the driver's history, which is
  // checked at the end.
  ASSERT_EQ(simpnp::KeyboardVendorRequests(kb.filter).size(), 1u);
  EXPECT_EQ(simpnp::KeyboardVendorRequests(kb.filter)[0].wIndex, 1);
  Bytes unknown(4, 0);
  EXPECT_EQ(Send(0x222418, &unknown), (DWORD)ERROR_INVALID_PARAMETER);
  // Every request is recorded, refused ones included.
  EXPECT_EQ(simdrv::History(simpnp::KeyboardFilterDriver(kb.filter)).size(), 1u + std::size(refused) + 1u);
}

TEST_F(KeyboardFilter, ScriptsAndRemovalComeFirst) {
  // The script is used up by the first request with its code: that one fails, and the same request
  // then gets its normal answer.
  simdrv::Script fail;
  fail.action = simdrv::Action::Fail;
  fail.error = ERROR_GEN_FAILURE;
  fail.code = SIM_KBDFLT_IOCTL_PRODUCT_ID;
  simdrv::PushScript(simpnp::KeyboardFilterDriver(kb.filter), fail);
  Bytes b(4, 0);
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_PRODUCT_ID, &b), (DWORD)ERROR_GEN_FAILURE);
  EXPECT_EQ(Send(SIM_KBDFLT_IOCTL_PRODUCT_ID, &b), (DWORD)ERROR_SUCCESS);

  ASSERT_TRUE(Notifications(1));
  Call read(ReportBytes(MakeKeyReport(0, 0)));
  ASSERT_FALSE(read.Issue(handle, SIM_KBDFLT_IOCTL_READ));
  // The removal itself ends the pending read as aborted, with no CancelIo from the test.
  // Notifications stay on, which is why the push afterwards is queued and not dropped.
  simdrv::SurpriseRemove(simpnp::KeyboardFilterDriver(kb.filter));
  EXPECT_EQ(read.Finish(handle), (DWORD)ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, MakeKeyReport(3, 0xE9))) << "queued: the aborted read is gone";
}
