// A device record is made in one call: the host's creation, then the extension's
// initial values, and the driver handle closed when the host makes none.
#include <gtest/gtest.h>

#include <cstring>

#include "KestrelCore.h"
#include "ModuleWorld.h"
#include "kwin32/testing.h"

namespace {

// Looks the value up in the layer's list of open handles, so a handle can be checked after its
// close without using it.
bool IsLive(HANDLE handle) {
  for (const kwin32::LiveHandle& live : kwin32::LiveHandles())
    if (live.handle == handle) return true;
  return false;
}

struct CreateCall {
  ULONG lockId = 0;
  ULONG deviceType = 0;
  LONG umd = -1;
  ULONG busType = 0;
  ULONG extensionSize = 0;
};

// DeviceCreate takes no context argument, so the stub leaves its arguments and finds its result in
// globals.
CreateCall g_call;
tDevice* g_pMade = nullptr;

// Returns whatever g_pMade holds; while that is null, the stub plays a host that makes no record.
tDevice* WINAPI RecordingCreate(ULONG ulLockId, ULONG ulDeviceType, LONG lUMD, ULONG, ULONG, ULONG ulBusType,
                                ULONG ulExtensionSize) {
  g_call = {ulLockId, ulDeviceType, lUMD, ulBusType, ulExtensionSize};
  return g_pMade;
}

class DeviceCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the reset, arguments recorded by an earlier test could satisfy this one's checks.
    g_call = {};
    // AddDevice has already run KestrelDeviceInit on this extension. The fill that follows wipes
    // those values, so the checks on them pass only if KestrelDeviceCreate sets them again.
    made = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
    // What a host hands over: an extension that nobody has set yet.
    memset(made->pKSTR, 0x5C, sizeof(tKSTRDEVINFO));
    world.api.DeviceCreate = RecordingCreate;
    hDriver = CreateEventA(NULL, FALSE, FALSE, NULL);
    ASSERT_NE(hDriver, nullptr);
  }
  void TearDown() override {
    // A handle the call has closed is replaced by INVALID_HANDLE_VALUE, which must not be closed a
    // second time.
    if (hDriver != NULL && hDriver != INVALID_HANDLE_VALUE) CloseHandle(hDriver);
    g_pMade = nullptr;
  }

  iotest::ModuleWorld world;
  tDevice* made = nullptr;
  HANDLE hDriver = NULL;
};

// On success the handle stays open and hDriver keeps its value, so TearDown is what closes it.
TEST_F(DeviceCreateTest, AMadeRecordIsInitialisedAndKeepsTheDriverHandle) {
  g_pMade = made;
  EXPECT_EQ(KestrelDeviceCreate(0x16, QD_DEVICETYPE_RECEIVER, QD_USB, &hDriver), made);
  EXPECT_EQ(g_call.lockId, 0x16u);
  EXPECT_EQ(g_call.deviceType, (ULONG)QD_DEVICETYPE_RECEIVER);
  EXPECT_EQ(g_call.umd, UMD_KESTREL);
  EXPECT_EQ(g_call.busType, (ULONG)QD_USB);
  EXPECT_EQ(g_call.extensionSize, (ULONG)KSTRDEVINFO_SIZE);
  EXPECT_EQ(made->pKSTR->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(made->pKSTR->pKeyEvent, nullptr);
  EXPECT_EQ(made->pKSTR->LastReceiverEvent[0], 0xAA);
  EXPECT_TRUE(IsLive(hDriver));
}

TEST_F(DeviceCreateTest, AFailedCreationClosesTheDriverHandle) {
  struct Case {
    const char* name;
    PFN_DeviceCreate create;
  };
  // g_pMade is null here, so the first case fails inside the host's function, while the second has
  // no function to call at all. Both must end the same way.
  const Case cases[] = {{"the host makes no record", RecordingCreate}, {"the host has no creation", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.api.DeviceCreate = c.create;
    HANDLE hOpen = CreateEventA(NULL, FALSE, FALSE, NULL);
    // The call overwrites hOpen, so the old value is kept to look up afterwards.
    HANDLE hWas = hOpen;
    EXPECT_EQ(KestrelDeviceCreate(0x17, QD_DEVICETYPE_KEYBOARD, QD_USB, &hOpen), nullptr);
    EXPECT_EQ(hOpen, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(IsLive(hWas));
  }
}

// The recorded bus type shows that the host was asked. hDriver was not passed in, so it has to
// survive the failure.
TEST_F(DeviceCreateTest, AFailedCreationWithoutAHandleClosesNothing) {
  EXPECT_EQ(KestrelDeviceCreate(0x18, QD_DEVICETYPE_KEYBOARD, QD_PS2, nullptr), nullptr);
  EXPECT_EQ(g_call.busType, (ULONG)QD_PS2);
  EXPECT_TRUE(IsLive(hDriver));
}

}  // namespace
