// The simulated host and device tree around the module's objects, for the USB
// path: the module's globals point at the host, the host reaches the module's
// exports directly, and a hidden window on the test's thread takes the module's
// handle notifications.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "KestrelModule.h"
#include "SimHost.h"
#include "SimPnp.h"
#include "TestSupport.h"

namespace usbtest {

class UsbWorld : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A record of this module made through the host, extension initialised, with
  // its own device node and its parent's; the creation lock is given back.
  tDevice* NewDevice(ULONG ulDeviceType, ULONG ulNode, ULONG ulParentNode, const std::string& name = "");
  tDevice* NewForeignDevice(ULONG ulDeviceType);
  // The records of this module in list order, all or of one type.
  std::vector<tDevice*> OwnDevices() const;
  std::vector<tDevice*> OwnDevicesOfType(ULONG ulDeviceType) const;

  // A receiver under the hub (of the host's receiver product unless told), with
  // its driver; and the enumeration of the receiver class, as the full scan does it.
  simpnp::UsbReceiver PlugReceiver(USHORT productId = 0);
  void EnumerateReceivers();
  // A scan of a known receiver, as the status callback does it (lock held).
  BOOL ScanReceiver(tDevice* pReceiver);
  std::vector<SimCall> Calls(const char* operation) const { return SimHostCallsOf(host, operation); }
  LONG LockCount(const tDevice* pDevice) const { return pDevice->RemoveLock[UMD_KESTREL].lLock; }

  SimHost* host = nullptr;
  tKSMain ksMain{};
  HWND window = nullptr;
  size_t registrationsBefore = 0;
  size_t handlesBefore = 0;
  std::vector<std::string> handlesAtSetUp;  // kind and name of each
  simpnp::UsbAncestors usb;
  testsupport::TraceCapture trace;
};

}  // namespace usbtest
