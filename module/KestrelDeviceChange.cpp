// The full USB scan: the receiver interfaces, then the host hears that the scan is
// over. The keyboard filter and HID parts of the scan, and the removal of what was
// not found again, come with the device-change handling.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelGuids.h"
#include "WndMgr.h"

void KestrelOnDeviceChange(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Entry.\n");
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - About to enumerate Quintel HIDUSB devices.\n");
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KEYBOARD, HIDKbdProcessUSBDevice, NULL);
  if (g_pDevMgrApi->DeviceScanComplete != NULL) g_pDevMgrApi->DeviceScanComplete();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Exit.\n");
}
