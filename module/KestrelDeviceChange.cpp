// The full USB scan: the receiver interfaces, the keyboard filter interfaces, then
// the HID collections while a keyboard lacks its collection data; then the host
// hears that the scan is over. The removal of what was not found again comes with
// the device-change handling.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelGuids.h"
#include "ListMgr.h"
#include "SynchMgr.h"
#include "WndMgr.h"

// TRUE when a USB keyboard of this module has no HID collection data yet.
static BOOL KestrelKeyboardLacksHidData(void) {
  if (!CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) {
    ASSERT(FALSE);
    return FALSE;
  }
  BOOL bMissing = FALSE;
  tPosition pos = ListGetFirstPosition(KestrelDeviceList());
  while (pos != QD_INVALID_POS && !bMissing) {
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (!VERIFY(pDevice != NULL)) continue;
    bMissing = KestrelIsOwnDevice(pDevice) && pDevice->BusType == QD_USB &&
               pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD && AtomicLoad(pDevice->bActive) &&
               AtomicLoad(KSTRDEVINFO(pDevice)->pPreparsedData) == NULL;
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return bMissing;
}

void KestrelOnDeviceChange(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Entry.\n");
  AtomicStore(g_pKSMain->bMissingPPData, TRUE);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - About to enumerate Quintel HIDUSB devices.\n");
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KEYBOARD, HIDKbdProcessUSBDevice, NULL);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - About to enumerate Quintel USB Filter devices.\n");
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, HIDKbdProcessUSBFilter, NULL);
  BOOL bMissing = KestrelKeyboardLacksHidData();
  AtomicStore(g_pKSMain->bMissingPPData, bMissing);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - bMissingPPData:%d.\n", (int)bMissing);
  if (bMissing) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Looking for HID keyboard Preparsed Data.\n");
    WndEnumerateInterfaces(&g_pKSMain->HidClassGuid, HIDKbdProcessHID, NULL);
  }
  if (g_pDevMgrApi->DeviceScanComplete != NULL) g_pDevMgrApi->DeviceScanComplete();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Exit.\n");
}
