/*
 * Builds the keyboard side of the simulated USB tree and runs the module's own callbacks over one
 * interface class at a time, so a test decides the order in which filters and HID collections are
 * found.
 */
#include "FilterWorld.h"

#include "HIDKbd.h"
#include "KestrelGuids.h"
#include "WndMgr.h"

namespace usbtest {

void FilterWorld::SetUp() {
  UsbWorld::SetUp();
  ksMain.HidClassGuid = simpnp::kHidClassGuid;
  preparsedBefore = SimHostLivePreparsedData();
}

void FilterWorld::TearDown() {
  // The base teardown goes first because records may still own preparsed data until it has run.
  UsbWorld::TearDown();
  EXPECT_EQ(SimHostLivePreparsedData(), preparsedBefore) << "HID preparsed data was left unfreed";
}

simpnp::UsbKeyboard FilterWorld::PlugKeyboard(USHORT productId, std::vector<simpnp::HidCollectionKind> kinds) {
  simpnp::UsbDeviceOptions options;
  options.productId = productId;
  options.collectionKinds = std::move(kinds);
  return simpnp::AddUsbKeyboard(usb.hub, options);
}

void FilterWorld::EnumerateFilters() {
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, HIDKbdProcessUSBFilter, nullptr);
}

void FilterWorld::EnumerateHid() { WndEnumerateInterfaces(&simpnp::kHidClassGuid, HIDKbdProcessHID, nullptr); }

tDevice* FilterWorld::OnlyKeyboard() const {
  std::vector<tDevice*> keyboards = Keyboards();
  // None and several both give null.
  return keyboards.size() == 1 ? keyboards[0] : nullptr;
}

}  // namespace usbtest
