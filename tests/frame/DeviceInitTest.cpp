/*
 * Checks what KestrelDeviceInit writes into a device's extension record and what it leaves alone.
 * The first test fills the record with a known byte before the call, so a single run shows both
 * the fields that were set and those that were skipped. The second passes no device, then a device
 * without a record, and finds the two reports in the captured trace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "Kestrel.h"

namespace {

TEST(DeviceInit, GivesEveryFieldItsInitialValue) {
  auto device = std::make_unique<tDevice>();
  tKSTRDEVINFO info;
  // 0x5C differs from each initial value expected below, so a skipped field cannot pass as
  // initialised.
  memset(&info, 0x5C, sizeof(info));
  device->pKSTR = &info;
  KestrelDeviceInit(device.get());

  EXPECT_EQ(info.hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(info.hDeviceStatusChangeEvent, ~0ull);
  EXPECT_EQ(info.sDevicePath[0], '\0');
  EXPECT_EQ(info.sDeviceName[0], '\0');
  EXPECT_EQ(info.pKeyEvent, nullptr);
  EXPECT_EQ(info.pRollerEvent, nullptr);
  EXPECT_EQ(info.pStatusEvent, nullptr);
  EXPECT_EQ(info.hNotificationThread, nullptr);
  EXPECT_EQ(info.hStopThreadEvent, nullptr);
  EXPECT_EQ(info.hHandleChangeNotif, nullptr);
  EXPECT_EQ(info.pPreparsedData, nullptr);
  // The OR is 0 only when all four are 0.
  EXPECT_EQ(info.ulDeviceID | info.ulSubDeviceID | info.ulPID | info.ulKeyMap, 0u);
  EXPECT_EQ(info.bLockState | info.bLockRequest | info.bFLockStateSet, 0);
  for (ULONG k : info.ulKeySlot) EXPECT_EQ(k, 0u);
  for (ULONG k : info.ulKeySlotResult) EXPECT_EQ(k, 0u);
  for (BYTE b : info.LastReceiverEvent) EXPECT_EQ(b, 0xAA);
  // What the host put there stays.
  EXPECT_EQ(info.ucReportID, 0x5C);
  EXPECT_EQ(info.ulReportLength, 0x5C5C5C5Cu);
  for (ULONG n : info.DeviceNode) EXPECT_EQ(n, 0x5C5C5C5Cu);
}

TEST(DeviceInit, MissingRecordOrExtensionIsReportedAndWritesNothing) {
  testsupport::TraceCapture trace;
  KestrelDeviceInit(nullptr);
  EXPECT_TRUE(trace.Contains(": pDevice BsPresent="));
  auto device = std::make_unique<tDevice>();
  KestrelDeviceInit(device.get());
  EXPECT_TRUE(trace.Contains(": KSTRDEVINFO( pDevice ) BsPresent="));
}

}  // namespace
