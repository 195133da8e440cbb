// The USB world with the keyboard side: corded keyboards, the enumerations of the
// keyboard filter and HID classes as the full scan does them, and the HID
// preparsed-data count, whose growth over a test is a leak.
#pragma once
#include <string>
#include <vector>

#include "ProductTable.h"
#include "SimHidCollections.h"
#include "SimKeyboardFilter.h"
#include "UsbWorld.h"

namespace usbtest {

class FilterWorld : public UsbWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  simpnp::UsbKeyboard PlugKeyboard(USHORT productId = PRODUCT_PID_USB_CORDED_KEYBOARD,
                                   std::vector<simpnp::HidCollectionKind> kinds = {});
  void EnumerateFilters();
  void EnumerateHid();
  std::vector<tDevice*> Keyboards() const { return OwnDevicesOfType(QD_DEVICETYPE_KEYBOARD); }
  tDevice* OnlyKeyboard() const;
  // Opens of a driver so far (the keyboard filter's, a HID collection's).
  static size_t OpensOf(simdrv::Driver* driver) { return simdrv::Opens(driver).size(); }
  size_t LivePreparsedData() const { return SimHostLivePreparsedData() - preparsedBefore; }

  size_t preparsedBefore = 0;
};

}  // namespace usbtest
