// The PS/2 scan that a configuration change queues, and what a removal leaves
// behind for the PS/2 thread.
#include <atomic>

#include "Kestrel.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "WndWorkItem.h"

LRESULT CALLBACK KestrelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

namespace ps2test {
namespace {

class Ps2ScanTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    keyboard = StartWithCordedKeyboard();
    ASSERT_NE(keyboard, nullptr);
  }
  // A configuration change reaches the window procedure, which queues the scan.
  void ConfigurationChanged() {
    size_t before = trace.Count("KestrelOnPS2DeviceChange - Exit.");
    EXPECT_EQ(KestrelWindowProc(NULL, WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0), TRUE);
    ASSERT_TRUE(trace.WaitFor("KestrelOnPS2DeviceChange - Exit.", before + 1));
  }
  tDevice* keyboard = nullptr;
};

// The remove-lock count of the record the information handler sets the model of.
std::atomic<LONG> g_locksAtSetInfo{-1};
PFN_DeviceSetInfo g_setInfo = nullptr;
QDSTATUS WINAPI CountLocksAtSetInfo(tDevice* pDevice, const tProductRow* pRow) {
  g_locksAtSetInfo = pDevice->RemoveLock[UMD_KESTREL].lLock;
  return g_setInfo(pDevice, pRow);
}

// A record the information handler finds by its model, and not through the
// dispatcher, is held while the handler works on it: the scan on the work-item
// thread may be removing it.
TEST_F(Ps2ScanTest, TheInformationHandlerHoldsTheRecordItFound) {
  PS2KbdSetCurrentDevice(nullptr);
  PS2KbdForgetPreviousModel();
  g_setInfo = host->api.DeviceSetInfo;
  host->api.DeviceSetInfo = CountLocksAtSetInfo;
  Report();
  host->api.DeviceSetInfo = g_setInfo;
  EXPECT_TRUE(trace.Contains("KestrelFindPS2Device - Found"));
  EXPECT_GE(g_locksAtSetInfo.load(), 1);
  EXPECT_EQ(Ps2Device(QD_DEVICETYPE_KEYBOARD), keyboard) << "the record found is the one kept";
  EXPECT_EQ(keyboard->RemoveLock[UMD_KESTREL].lLock, 0) << "and it is given back";
}

TEST_F(Ps2ScanTest, AKeyboardThatAnswersStays) {
  ConfigurationChanged();
  EXPECT_TRUE(trace.Contains("KestrelOnPS2DeviceChange - 0 device(s) removed."));
  EXPECT_EQ(Ps2Devices().size(), 1u);
  EXPECT_TRUE(keyboard->bActive);
  EXPECT_EQ(simps2::Commands().back(), PS2_CMD_INFO_REQUEST);
}

TEST_F(Ps2ScanTest, AKeyboardThatStopsAnsweringIsRemovedAndComesBackAsNew) {
  ULONGLONG gone = keyboard->DUID;
  simps2::Switches switches;
  switches.silent = true;
  simps2::SetSwitches(switches);
  ConfigurationChanged();
  EXPECT_TRUE(trace.Contains("KestrelOnPS2DeviceChange - 1 device(s) removed."));
  EXPECT_EQ(SimHostFindDevice(host, gone), nullptr);
  std::vector<SimCall> removals = SimHostCallsOf(host, "DeviceRemove");
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].args[2], (ULONGLONG)QD_REMOVE_NOT_FOUND);
  // The removed record is no longer the PS/2 device: the next event is handled
  // without it, and no lookup finds the old DUID.
  EXPECT_EQ(ksMain.pPS2Device, nullptr);
  size_t gets = SimHostCallsOf(host, "DeviceGet").size();
  simps2::SetSwitches(simps2::Switches{});
  Report();
  EXPECT_EQ(SimHostCallsOf(host, "DeviceGet").size(), gets);
  // The stored model was forgotten, so the report creates the keyboard anew.
  tDevice* pNew = Ps2Device(QD_DEVICETYPE_KEYBOARD);
  ASSERT_NE(pNew, nullptr);
  EXPECT_NE(pNew->DUID, gone);
  EXPECT_EQ(ksMain.pPS2Device, pNew);
}

TEST_F(Ps2ScanTest, AnUnpluggedReceiverGoesWithItsKeyboard) {
  PS2KbdStop();
  host->api.DeviceRemove(UMD_KESTREL, keyboard, QD_REMOVE_NOT_FOUND);
  simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0x25);
  StartLink();
  ASSERT_EQ(Ps2Devices().size(), 2u);
  simps2::Detach();
  ConfigurationChanged();
  EXPECT_TRUE(trace.Contains("KestrelOnPS2DeviceChange - 2 device(s) removed."));
  EXPECT_TRUE(Ps2Devices().empty());
  EXPECT_EQ(ksMain.pPS2Device, nullptr);
}

TEST_F(Ps2ScanTest, WhileTheLinkIsClosedTheScanKeepsTheDevices) {
  PS2KbdStop();
  ConfigurationChanged();
  EXPECT_TRUE(trace.Contains("KestrelOnPS2DeviceChange - The PS/2 link is closed: nothing is asked or removed."));
  EXPECT_EQ(Ps2Devices().size(), 1u);
  EXPECT_TRUE(keyboard->bActive);
}

TEST_F(Ps2ScanTest, TheExitRemovingThePS2DeviceLeavesNoPointerToIt) {
  host->api.DeviceRemove(UMD_KESTREL, keyboard, QD_REMOVE_NOT_FOUND);
  EXPECT_EQ(ksMain.pPS2Device, nullptr);
  EXPECT_EQ(PS2KbdCurrentDeviceDUID(), QD_INVALID_POS);
}

}  // namespace
}  // namespace ps2test
