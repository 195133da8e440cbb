#include "UsbWorld.h"

#include <cstdio>

#include "Kestrel.h"
#include "OrkaKstr.h"
#include "WndMgr.h"
#include "kwin32/testing.h"

namespace usbtest {

namespace {
constexpr char kWindowName[] = "KestrelUsbTestWindow";
constexpr ULONG kTestLockId = 0x10;
}  // namespace

void UsbWorld::SetUp() {
  simpnp::Reset();
  kwin32::FailClearAll();
  registrationsBefore = simpnp::RegistrationCount();
  host = SimHostCreate();
  ASSERT_NE(host, nullptr);

  ksMain.hPS2KbdDriver = INVALID_HANDLE_VALUE;
  g_hHeap = GetProcessHeap();
  g_pKSMain = &ksMain;
  g_pDevMgrApi = &host->api;
  g_pDeviceArea = host->pDeviceArea;
  g_pGbl = host->pGbl;
  g_pMainShare = host->pMainShare;
  host->module.RegisterEvent = KestrelRegisterEvent;
  host->module.UnregisterEvent = KestrelUnregisterEvent;
  host->module.EvaluateEventCompatibility = KestrelEvaluateEventCompatibility;
  host->module.DeviceCleanup = KestrelDeviceCleanup;
  host->module.DeviceControl = KestrelDeviceControl;

  window = WndCreateMainWindow(NULL, DefWindowProcA, kWindowName);
  ASSERT_NE(window, nullptr);
  ksMain.hMainWindow = window;
  trace.Clear();
}

void UsbWorld::TearDown() {
  kwin32::FailClearAll();
  // What a removal by the frame does: the handle notification first, then the
  // host's removal, whose cleanup closes the driver handle.
  for (tDevice* pDevice : OwnDevices()) {
    WndUnregisterDeviceChangeNotifications(KSTRDEVINFO(pDevice)->hHandleChangeNotif);
    KSTRDEVINFO(pDevice)->hHandleChangeNotif = NULL;
    EXPECT_EQ(LockCount(pDevice), 0) << "a remove lock was left held on " << pDevice->sName;
    host->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
  }
  EXPECT_EQ(simpnp::RegistrationCount(), registrationsBefore) << "a handle notification was left registered";
  SimHostDestroy(host);
  host = nullptr;
  if (window != nullptr) DestroyWindow(window);
  UnregisterClassA(kWindowName, NULL);
  g_pKSMain = nullptr;
  g_pDevMgrApi = nullptr;
  g_pDeviceArea = nullptr;
  g_pGbl = nullptr;
  g_pMainShare = nullptr;
  simpnp::Reset();
}

tDevice* UsbWorld::NewDevice(ULONG ulDeviceType, ULONG ulNode, ULONG ulParentNode, const std::string& name) {
  tDevice* pDevice =
      host->api.DeviceCreate(kTestLockId, ulDeviceType, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
  if (pDevice == nullptr) return nullptr;
  KestrelDeviceInit(pDevice);
  KSTRDEVINFO(pDevice)->DeviceNode[0] = ulNode;
  KSTRDEVINFO(pDevice)->DeviceNode[1] = ulParentNode;
  snprintf(KSTRDEVINFO(pDevice)->sDeviceName, sizeof(KSTRDEVINFO(pDevice)->sDeviceName), "%s", name.c_str());
  SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice);
  return pDevice;
}

tDevice* UsbWorld::NewForeignDevice(ULONG ulDeviceType) {
  return SimHostAddForeignDevice(host, UMD_RODENA, ulDeviceType, QD_USB);
}

std::vector<tDevice*> UsbWorld::OwnDevices() const {
  std::vector<tDevice*> own;
  for (tDevice* pDevice : SimHostDevices(host))
    if (KestrelIsOwnDevice(pDevice)) own.push_back(pDevice);
  return own;
}

}  // namespace usbtest
