/*
 * Sets up a simulated host with the module attached, a main window and a USB tree, and checks
 * after each test that nothing was left behind. SetUp records the live handles and registrations,
 * and TearDown removes the module's devices and compares the counts with those records. In
 * between, tests either create device records directly with NewDevice or plug a receiver and let
 * the module's own enumeration find it. OwnDevices is what both the lookups and the clean-up go
 * by.
 */
#include "UsbWorld.h"

#include <algorithm>
#include <cstdio>

#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelThreads.h"
#include "ListMgr.h"
#include "ModuleOnHost.h"
#include "SynchMgr.h"
#include "OrkaKstr.h"
#include "WndMgr.h"
#include "kwin32/testing.h"

namespace usbtest {

namespace {
constexpr char kWindowName[] = "KestrelUsbTestWindow";
constexpr ULONG kTestLockId = 0x10;

// Stands in for the receiver's notification thread: it ends when told to.
DWORD WINAPI WaitForStop(LPVOID posDevice) {
  // The parameter carries a list position, which is looked up in the shared device area. If no
  // record is found there, the thread simply ends.
  auto* pDevice = (tDevice*)ListGetAt(g_pDeviceArea, &g_pDeviceArea->DeviceList, (tPosition)(ULONG_PTR)posDevice);
  HANDLE hStop = pDevice != nullptr ? KSTRDEVINFO(pDevice)->hStopThreadEvent : nullptr;
  if (hStop != nullptr) WaitForSingleObject(hStop, INFINITE);
  return 0;
}

std::vector<std::string> LiveHandleNames() {
  std::vector<std::string> names;
  for (const kwin32::LiveHandle& live : kwin32::LiveHandles())
    names.push_back(std::string(live.kind) + " \"" + live.name + "\"");
  return names;
}

// The handles opened and closed since `before` was taken, by kind and name (an
// object closed and opened again is neither), so that a leak report says which.
std::string HandleChangesSince(std::vector<std::string> before) {
  std::string opened;
  for (const std::string& name : LiveHandleNames()) {
    auto at = std::find(before.begin(), before.end(), name);
    if (at != before.end()) {
      before.erase(at);
    } else {
      opened += " " + name;
    }
  }
  std::string closed;
  for (const std::string& name : before) closed += " " + name;
  return " opened:" + opened + "; closed:" + closed;
}
}  // namespace

void UsbWorld::SetUp() {
  simpnp::Reset();
  kwin32::FailClearAll();
  // Counted before the host and module exist, so whatever they register must be gone again by the
  // check in TearDown.
  registrationsBefore = simpnp::RegistrationCount();
  host = SimHostCreate();
  ASSERT_NE(host, nullptr);

  ModuleOnHost(host, &ksMain);

  window = WndCreateMainWindow(NULL, DefWindowProcA, kWindowName);
  ASSERT_NE(window, nullptr);
  ksMain.hMainWindow = window;
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, WaitForStop);
  usb = simpnp::AddUsbAncestors();
  // The first line the module writes opens the diagnostic display's objects for
  // the whole process; they are not this test's.
  DebugTraceLine(DEBUG_FLAG_MODULE, "UsbWorld - Ready.\n");
  // The baseline comes last so that the host, the window and the trace objects are part of it and
  // don't count as leaks.
  handlesBefore = kwin32::LiveHandleCount();
  handlesAtSetUp = LiveHandleNames();
  trace.Clear();
}

void UsbWorld::TearDown() {
  kwin32::FailClearAll();
  // The host's removal, whose cleanup closes the driver handle and withdraws the
  // handle notification.
  for (tDevice* pDevice : OwnDevices()) {
    EXPECT_EQ(LockCount(pDevice), 0) << "a remove lock was left held on " << pDevice->sName;
    host->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
  }
  EXPECT_EQ(simpnp::RegistrationCount(), registrationsBefore) << "a handle notification was left registered";
  // Compared while the host and the window still exist, as they did when the baseline was taken;
  // destroying them first would shift the count.
  EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore) << "a handle or thread was left open:"
                                                  << HandleChangesSince(handlesAtSetUp);
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, nullptr);
  SimHostDestroy(host);
  host = nullptr;
  if (window != nullptr) DestroyWindow(window);
  // The window has to be destroyed first, because Windows refuses to unregister a class that still
  // has windows.
  UnregisterClassA(kWindowName, NULL);
  ModuleOffHost();
  simpnp::Reset();
}

tDevice* UsbWorld::NewDevice(ULONG ulDeviceType, ULONG ulNode, ULONG ulParentNode, const std::string& name) {
  tDevice* pDevice = host->api.DeviceCreate(kTestLockId, ulDeviceType, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
  if (pDevice == nullptr) return nullptr;
  KestrelDeviceInit(pDevice);
  KSTRDEVINFO(pDevice)->DeviceNode[0] = ulNode;
  KSTRDEVINFO(pDevice)->DeviceNode[1] = ulParentNode;
  // A name longer than the field is cut off, and the result is always terminated.
  snprintf(KSTRDEVINFO(pDevice)->sDeviceName, sizeof(KSTRDEVINFO(pDevice)->sDeviceName), "%s", name.c_str());
  // The lock held since creation is released only once the record is filled in. If it were kept,
  // TearDown would report it as left held.
  SimHostReleaseRemoveLock(host, UMD_KESTREL, pDevice);
  return pDevice;
}

tDevice* UsbWorld::NewForeignDevice(ULONG ulDeviceType) {
  return SimHostAddForeignDevice(host, UMD_RODENA, ulDeviceType, QD_USB);
}

simpnp::UsbReceiver UsbWorld::PlugReceiver(USHORT productId) {
  simpnp::UsbDeviceOptions options;
  options.productId = productId;
  return simpnp::AddUsbReceiver(usb.hub, options);
}

void UsbWorld::EnumerateReceivers() {
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KEYBOARD, HIDKbdProcessUSBDevice, nullptr);
}

BOOL UsbWorld::ScanReceiver(tDevice* pReceiver) {
  // The remove lock is held across the scan so that the record can't go away meanwhile. FALSE
  // therefore means either that the lock was refused or that the scan returned FALSE.
  if (!AcquireRemoveLock(UMD_KESTREL, kTestLockId, pReceiver)) return FALSE;
  BOOL bCreated = HIDKbdScanReceiver(pReceiver);
  ReleaseRemoveLock(UMD_KESTREL, kTestLockId, pReceiver);
  return bCreated;
}

std::vector<tDevice*> UsbWorld::OwnDevicesOfType(ULONG ulDeviceType) const {
  std::vector<tDevice*> found;
  for (tDevice* pDevice : OwnDevices())
    if (pDevice->DeviceType == ulDeviceType) found.push_back(pDevice);
  return found;
}

std::vector<tDevice*> UsbWorld::OwnDevices() const {
  std::vector<tDevice*> own;
  // The host's list can also hold records of other modules, such as those from NewForeignDevice,
  // so ownership is checked for each one.
  for (tDevice* pDevice : SimHostDevices(host))
    if (KestrelIsOwnDevice(pDevice)) own.push_back(pDevice);
  return own;
}

}  // namespace usbtest
