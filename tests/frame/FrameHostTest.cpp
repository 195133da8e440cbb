// The frame driven by the simulated host: the module loaded by name where the path
// is reachable that way, the module's objects called directly where a test needs
// its internal state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "SimHostFixture.h"
#include "TestSupport.h"
#include "kwin32/testing.h"

namespace {

using FrameHostTest = SimHostTest;

std::vector<ULONGLONG> DUIDs(const std::vector<tDevice*>& devices) {
  std::vector<ULONGLONG> ids;
  for (tDevice* d : devices) ids.push_back(d->DUID);
  return ids;
}

// Exit works in passes of at most 64 devices, but it goes on until none of the
// module's is left: the host unloads the library when exit returns.
TEST_F(FrameHostTest, ExitRemovesEveryDeviceOfTheModuleInListOrder) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  std::vector<tDevice*> created;
  for (int i = 0; i < 70; ++i) created.push_back(NewKeyboard());
  ASSERT_EQ(created.back() != nullptr, true);
  // Devices of other modules are not the module's to remove.
  tDevice* foreign = SimHostAddForeignDevice(host, UMD_RODENA, QD_DEVICETYPE_MOUSE, QD_USB);
  ASSERT_NE(foreign, nullptr);
  ULONGLONG foreignId = foreign->DUID;
  std::vector<ULONGLONG> expectedIds;
  for (ULONGLONG id : DUIDs(SimHostDevices(host)))
    if (id != foreignId) expectedIds.push_back(id);

  EXPECT_TRUE(SimHostExitModule(host));

  std::vector<SimCall> removals = SimHostCallsOf(host, "DeviceRemove");
  ASSERT_EQ(removals.size(), 70u);
  for (size_t i = 0; i < removals.size(); ++i) {
    ASSERT_GE(removals[i].ulArgCount, 3u);
    EXPECT_EQ(removals[i].args[0], (ULONGLONG)UMD_KESTREL);
    EXPECT_EQ(removals[i].args[1], expectedIds[i]) << i;  // the recorder shows a device by its DUID
    EXPECT_EQ(removals[i].args[2], (ULONGLONG)QD_REMOVE_NOT_FOUND);
  }
  EXPECT_EQ(DUIDs(SimHostDevices(host)), std::vector<ULONGLONG>{foreignId});
}

// A host whose removal answers TRUE for one device and keeps its record.
ULONGLONG g_keptDUID = 0;
BOOL WINAPI RemoveAllButTheKept(LONG lUMD, tDevice* pDevice, ULONG ulReason) {
  return pDevice->DUID == g_keptDUID ? TRUE : SimDeviceRemove(lUMD, pDevice, ulReason);
}

// Error lines reach the debugger while the test runs; the module reads this once, at load.
void ErrorLinesToTheDebugger(bool on) {
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quintel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  DWORD value = 0x1;
  if (on)
    RegSetValueExA(key, "BsOrka", 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
  else
    RegDeleteValueA(key, "BsOrka");
  RegCloseKey(key);
}

// The removal is asked for once per device: exit returns, names the device that
// stayed, and leaves it neither a thread nor an open driver.
TEST_F(FrameHostTest, ExitReturnsAgainstAHostThatKeepsARecordItSaidItRemoved) {
  ErrorLinesToTheDebugger(true);
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  tDevice* kept = NewKeyboard();
  tDevice* other = NewKeyboard();
  ASSERT_NE(other, nullptr);
  ULONGLONG otherId = other->DUID;
  HANDLE driver = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  KSTRDEVINFO(kept)->hDevice = driver;
  g_keptDUID = kept->DUID;
  Api().DeviceRemove = RemoveAllButTheKept;
  kwin32::DebugOutputClear();

  auto exited = std::async(std::launch::async, [this] { return SimHostExitModule(host); });
  if (exited.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    fprintf(stderr, "KestrelMainExit never returned\n");
    fflush(stderr);
    std::_Exit(1);
  }
  EXPECT_TRUE(exited.get());
  Api().DeviceRemove = SimDeviceRemove;
  ErrorLinesToTheDebugger(false);

  EXPECT_EQ(DUIDs(SimHostDevices(host)), std::vector<ULONGLONG>{g_keptDUID});
  EXPECT_NE(otherId, g_keptDUID);
  EXPECT_EQ(KSTRDEVINFO(kept)->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandle(driver)) << "the module closed the driver";
  char name[64];
  snprintf(name, sizeof(name), "KestrelMainExit - Device 0x%08X", (unsigned)g_keptDUID);
  size_t named = 0;
  for (const std::string& line : kwin32::DebugOutputLines())
    if (line.find(name) != std::string::npos && line.find("is still there after its removal") != std::string::npos)
      ++named;
  EXPECT_EQ(named, 1u);
}

TEST_F(FrameHostTest, ExitWithAnEmptyListRemovesNothing) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_TRUE(SimHostExitModule(host));
  EXPECT_TRUE(SimHostCallsOf(host, "DeviceRemove").empty());
}

TEST_F(FrameHostTest, ConnectWalksTheDevicesTwice) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_TRUE(SimHostControl(host, QD_CONTROL_CONNECT, nullptr));
  EXPECT_EQ(SimHostCallsOf(host, "DeviceForEach").size(), 2u);
  EXPECT_TRUE(SimHostExitModule(host));
}

}  // namespace
