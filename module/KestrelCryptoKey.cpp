// The work item that reads a secure keyboard's encryption key and hands it to the
// keyboard's status client: the one place the key goes.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelLockIds.h"
#include "KestrelReceiver.h"
#include "PS2Kbd.h"
#include "SynchMgr.h"

// Finds the keyboard by id, reads its key by bus type and dispatches it as a status event if the
// read succeeded and a client is registered. A USB keyboard is read through its parent receiver,
// which is held just for that read.
static QDSTATUS KestrelReadUsbCryptoKey(tDevice* pKeyboard) {
  tDevice* pReceiver = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_Unknown53, AtomicLoad(pKeyboard->ParentDUID));
  if (pReceiver == NULL) return QD_DEVICE_NOT_CONNECTED;
  QDSTATUS status = HIDKbdGetCryptoKey(pReceiver, pKeyboard);
  ReleaseRemoveLock(UMD_KESTREL, LOCK_Unknown53, pReceiver);
  ASSERT(QD_SUCCESS == status);
  return status;
}

void WINAPI KestrelGetCryptoKeyThread(PVOID pContext) {
  ULONGLONG duidKeyboard = (ULONGLONG)(ULONG_PTR)pContext;
  tDevice* pKeyboard = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_Unknown52, duidKeyboard);
  if (pKeyboard == NULL) return;
  // Any other bus leaves this failure in place, so nothing is dispatched.
  QDSTATUS status = QD_INTERNAL_ERROR;
  if (pKeyboard->BusType == QD_USB) {
    status = KestrelReadUsbCryptoKey(pKeyboard);
  } else if (pKeyboard->BusType == QD_PS2) {
    status = PS2KbdGetCryptoKey(pKeyboard);
  } else {
    ASSERT(FALSE);
  }
  // Loaded once, so the test and the dispatch use the same pointer even if KestrelUnregisterEvent
  // empties the slot in between.
  tHWEvent* pStatusEvent = KSTRDEVINFO(pKeyboard) != NULL ? AtomicLoad(KSTRDEVINFO(pKeyboard)->pStatusEvent) : NULL;
  if (status == QD_SUCCESS && pStatusEvent != NULL && VERIFY(g_pDevMgrApi->DeviceDispatchEvent != NULL)) {
    ULONG ulLength = AtomicLoad(pKeyboard->ulCryptoKeyLength);
    g_pDevMgrApi->DeviceDispatchEvent(pKeyboard, pStatusEvent, KestrelStatusData(ulLength, RCV_STATUS_CRYPTO_KEY),
                                      pKeyboard->sCryptoKey, ulLength);
  }
  // Released only after the dispatch, which is given the key inside this record.
  ReleaseRemoveLock(UMD_KESTREL, LOCK_Unknown52, pKeyboard);
}
