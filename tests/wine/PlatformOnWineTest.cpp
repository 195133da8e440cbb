// The platform unit's interface enumeration against the system's own SetupAPI,
// which the Linux layer only imitates. (Wine's configuration manager answers "no
// such node" to every parent query, so the device-node walk is not checked here.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InterfacePaths.h"
#include "KestrelModule.h"
#include "TestSupport.h"
#include "WndMgr.h"
// The platform's HID library; its header builds on the Windows headers above and
// declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

namespace {

struct Found {
  std::vector<std::string> paths;
  std::vector<DEVINST> nodes;
};

BOOL Collect(HDEVINFO, PSP_DEVINFO_DATA pDevInfoData, PSP_DEVICE_INTERFACE_DETAIL_DATA_A pDetail, PVOID pContext) {
  Found* pFound = static_cast<Found*>(pContext);
  pFound->paths.emplace_back(pDetail->DevicePath);
  pFound->nodes.push_back(pDevInfoData->DevInst);
  return TRUE;
}

class PlatformOnWine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_hHeap == NULL) g_hHeap = GetProcessHeap();
  }
  testsupport::TraceCapture trace;
};

TEST_F(PlatformOnWine, AClassWithoutDevicesCallsNothingAndEndsCleanly) {
  Found found;
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KEYBOARD, Collect, &found);
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, Collect, &found);
  EXPECT_TRUE(found.paths.empty());
  EXPECT_EQ(trace.Count("WndEnumerateInterfaces - End of List."), 2u);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

TEST_F(PlatformOnWine, TheHidClassListsWhatSetupApiLists) {
  GUID hid = {};
  HidD_GetHidGuid(&hid);
  Found found;
  WndEnumerateInterfaces(&hid, Collect, &found);
  EXPECT_EQ(found.paths, PresentInterfacePaths(&hid));
  // Wine offers virtual HID devices of its own; the walk hands each one over.
  EXPECT_EQ(found.nodes.size(), found.paths.size());
  for (const std::string& path : found.paths) EXPECT_EQ(path.rfind("\\\\?\\", 0), 0u) << path;
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

}  // namespace
