// The receiver status callback: the host calls it, with the receiver's DUID, when
// the receiver reports a status change; the receiver is scanned again.
#include <type_traits>

#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelLockIds.h"
#include "KestrelReceiver.h"
#include "KestrelGuids.h"
#include "SynchMgr.h"
#include "WndMgr.h"

static_assert(std::is_same_v<decltype(&KestrelReceiverStatusChangeCallback), tReceiverStatusCallback>);

BOOL WINAPI KestrelReceiverStatusChangeCallback(ULONGLONG duidReceiver) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelReceiverStatusChangeCallback - Entry.\n");
  tDevice* pReceiver =
      g_pDevMgrApi != NULL && g_pDevMgrApi->DeviceGet != NULL
          ? g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_KestrelReceiverStatusChangeCallback, duidReceiver)
          : NULL;
  if (pReceiver == NULL) return FALSE;
  ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
  ASSERT_TEXT(IS_UMD_CREATED(pReceiver, UMD_KESTREL), "IS_UMD_CREATED( pReceiver, UMD_KESTREL)");
  if (pReceiver->DeviceType != QD_DEVICETYPE_RECEIVER || !KestrelIsOwnDevice(pReceiver)) {
    ReleaseRemoveLock(UMD_KESTREL, LOCK_KestrelReceiverStatusChangeCallback, pReceiver);
    return FALSE;
  }
  // A keyboard made by this scan is adopted at once: its filter interface and HID
  // collections are already there.
  if (HIDKbdScanReceiver(pReceiver)) {
    WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, HIDKbdProcessUSBFilter, NULL);
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelReceiverStatusChangeCallback - About to enumerate All HID devices.\n");
    WndEnumerateInterfaces(&g_pKSMain->HidClassGuid, HIDKbdProcessHID, NULL);
  }
  ReleaseRemoveLock(UMD_KESTREL, LOCK_KestrelReceiverStatusChangeCallback, pReceiver);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelReceiverStatusChangeCallback - Exit.\n");
  return TRUE;
}
