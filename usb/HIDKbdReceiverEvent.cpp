// One receiver record turned into status events: each field that changed since the
// previous record, in a fixed order, becomes an event for the receiver or for its
// keyboard, and the keyboard's status fields follow the record.
//
// The keyboard may go during the dispatch: an event to the receiver reaches the
// host's status callback on this thread, whose rescan can remove or replace the
// keyboard's record. So the keyboard is never held across an event to the
// receiver (the removal would wait for us), and each step that concerns it takes
// it again by its DUID, under this module's remove lock, for that step alone. A
// keyboard that has gone gets nothing more of this record.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "KestrelReceiver.h"
#include "SynchMgr.h"

namespace {

constexpr ULONG kLockId = LOCK_Unknown31;
constexpr BYTE kNotReported = RCV_EVENT_NOT_REPORTED;
constexpr BYTE kHostIgnoresFLock = 0x02;
constexpr ULONG kChannelBufferSize = 12;

struct tDispatch {
  tDevice* pReceiver;
  const tReceiverEvent* pEvent;
  const tReceiverEvent* pLast;
  ULONGLONG duidKeyboard;  // 0: the receiver had no keyboard when the record came
  BOOL bKeyboardGone;
};

// A field changes when it is reported and differs from the previous record.
bool HIDKbdChanged(const tDispatch& d, BYTE tReceiverEvent::*field) {
  return d.pEvent->*field != kNotReported && d.pEvent->*field != d.pLast->*field;
}

void HIDKbdSend(tDevice* pDevice, ULONG ulEventData) {
  tHWEvent* pStatusEvent = AtomicLoad(KSTRDEVINFO(pDevice)->pStatusEvent);
  if (pStatusEvent == NULL || g_pDevMgrApi->DeviceDispatchEvent == NULL) return;
  g_pDevMgrApi->DeviceDispatchEvent(pDevice, pStatusEvent, ulEventData, NULL, 0);
}

// The keyboard for one step, locked, or NULL.
tDevice* HIDKbdTakeKeyboard(tDispatch* pDispatch) {
  if (pDispatch->duidKeyboard == 0 || pDispatch->bKeyboardGone) return NULL;
  tDevice* pKeyboard = g_pDevMgrApi->DeviceGet(UMD_KESTREL, kLockId, pDispatch->duidKeyboard);
  if (pKeyboard != NULL && KestrelIsOwnDevice(pKeyboard)) return pKeyboard;
  if (pKeyboard != NULL) ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Keyboard 0x%08X went during the dispatch.\n",
             (ULONG)pDispatch->duidKeyboard);
  pDispatch->bKeyboardGone = TRUE;
  return NULL;
}

void HIDKbdGiveKeyboard(tDevice* pKeyboard) {
  if (pKeyboard != NULL) ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
}

void HIDKbdTraceRecord(const tReceiverEvent* pEvent) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      Battery:0x%X.\n", pEvent->Battery);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      Channel:0x%X.\n", pEvent->Channel);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      UserAct:0x%X.\n", pEvent->UserAct);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -       DevBtn:0x%X.\n", pEvent->DevBtn);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - DeviceLocked:0x%X.\n", pEvent->DeviceLocked);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -    LockState:0x%X.\n", pEvent->LockState);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -       Unlock:0x%X.\n", pEvent->Unlock);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -   SecLockReq:0x%X.\n", pEvent->SecLockReq);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -       F-Lock:0x%X.\n", pEvent->FLock);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      Secured:0x%X.\n", pEvent->Secured);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      Suspend:0x%X.\n", pEvent->Suspend);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent -      PowerUp:0x%X.\n", pEvent->PowerUp);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - UndefinedKey:0x%X.\n", pEvent->UndefinedKey);
}

void HIDKbdFunctionTrace(const char* pText) {
  if (DebugFunctionTraceWanted() && DebugEnterFunction("HIDKbdDispatchQHidUsbEvent")) DebugFunctionTrace("%s", pText);
}

// Steps 3 to 5: undefined key, battery, channel.
void HIDKbdKeyboardReports(tDispatch* pDispatch) {
  const tReceiverEvent* pEvent = pDispatch->pEvent;
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pEvent->UndefinedKey != kNotReported && pKeyboard != NULL)
    HIDKbdSend(pKeyboard, KestrelStatusData(1, RCV_STATUS_UNDEFINED_KEY));
  if (HIDKbdChanged(*pDispatch, &tReceiverEvent::Battery)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Battery Level Change %d.\n", pEvent->Battery);
    if (pKeyboard != NULL) {
      AtomicStore(pKeyboard->ulStatusValid, AtomicLoad(pKeyboard->ulStatusValid) | 2u);
      AtomicStore(pKeyboard->ulBattery, (ULONG)(pEvent->Battery & 7));
      HIDKbdSend(pKeyboard, KestrelStatusData(pEvent->Battery, RCV_STATUS_BATTERY));
    } else if (!pDispatch->bKeyboardGone) {
      HIDKbdFunctionTrace("Battery status from an unknown keyboard.");
    }
  }
  if (HIDKbdChanged(*pDispatch, &tReceiverEvent::Channel)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Channel Change %d.\n", pEvent->Channel);
    if (pKeyboard != NULL) {
      HIDKbdSend(pKeyboard, KestrelStatusData((USHORT)(pEvent->Channel + 1), RCV_STATUS_CHANNEL));
    } else if (!pDispatch->bKeyboardGone) {
      HIDKbdFunctionTrace("Channel status from an unknown keyboard.");
    }
  }
  HIDKbdGiveKeyboard(pKeyboard);
}

// Step 7: the key is read on the work-item thread, it takes several requests.
void HIDKbdSecureLockRequest(tDispatch* pDispatch) {
  const tReceiverEvent* pEvent = pDispatch->pEvent;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Receiver SECURE Lock Request - %d.\n",
             pEvent->SecLockReq);
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pKeyboard == NULL) return;
  ULONGLONG duidKeyboard = pKeyboard->DUID;
  HIDKbdGiveKeyboard(pKeyboard);
  if (pEvent->SecLockReq != 0) KestrelQueueGetCryptoKey(duidKeyboard);
  HIDKbdSend(pDispatch->pReceiver, KestrelStatusData(1, RCV_STATUS_LOCK_REQUEST));
}

// Step 8, lock state 1: a keyboard in use that sits on channel 0 is told channel 0
// again, so that the receiver settles on it.
void HIDKbdCheckChannel(tDispatch* pDispatch) {
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pKeyboard == NULL) return;
  if (AtomicLoad(pKeyboard->bUserAct)) {
    BYTE buffer[kChannelBufferSize];
    memset(buffer, 0, sizeof(buffer));
    QDSTATUS status = HIDKbdGetChannel(pKeyboard, pDispatch->pReceiver, buffer);
    ULONG ulChannel = 0;
    memcpy(&ulChannel, buffer + 4, sizeof(ulChannel));
    bool bRead = VERIFY(QD_SUCCESS == status);
    if (bRead && ulChannel == 0) {
      status = HIDKbdSetChannel(pKeyboard, pDispatch->pReceiver, buffer);
      ASSERT(QD_SUCCESS == status);
    }
  }
  HIDKbdGiveKeyboard(pKeyboard);
}

void HIDKbdLockState(tDispatch* pDispatch) {
  BYTE ucLockState = pDispatch->pEvent->LockState;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Receiver Lock State %d.\n", ucLockState);
  if (ucLockState == 0) {
    HIDKbdSend(pDispatch->pReceiver, KestrelStatusData(2, RCV_STATUS_LOCK_STATE));
  } else if (ucLockState == 1) {
    HIDKbdSend(pDispatch->pReceiver, KestrelStatusData(1, RCV_STATUS_LOCK_STATE));
    HIDKbdCheckChannel(pDispatch);
  } else {
    ASSERT(FALSE);
  }
}

// Step 11: a change the keyboard reports against the system-wide state becomes an
// F-Lock key press and release and an F-Lock status, once a client has set the
// keyboard's F-Lock state.
void HIDKbdFLock(tDispatch* pDispatch) {
  BYTE ucFLock = pDispatch->pEvent->FLock;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Keyboard FLock Status - %d.\n", ucFLock);
  if ((AtomicLoad(g_pMainShare->ucStateFlags) & kHostIgnoresFLock) != 0) return;
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pKeyboard == NULL) return;
  LONG lElapsed = (LONG)(GetTickCount() - AtomicLoad(g_pDeviceArea->ulFLockTick));
  if (lElapsed < 0) lElapsed += 0x7FFFFFFF;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - FLock was Set %d ms ago.\n", (int)lElapsed);
  BOOL bOn = ucFLock != 0;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  if (bOn != (AtomicLoad(g_pDeviceArea->ulFLockState) != 0) && AtomicLoad(pInfo->bFLockStateSet)) {
    tHWEvent* pKeyEvent = AtomicLoad(pInfo->pKeyEvent);
    if (pKeyEvent != NULL && g_pDevMgrApi->DeviceDispatchEvent != NULL) {
      g_pDevMgrApi->DeviceDispatchEvent(pKeyboard, pKeyEvent, KESTREL_KEY_PRESSED | RCV_FLOCK_KEY_CODE, NULL, 0);
      g_pDevMgrApi->DeviceDispatchEvent(pKeyboard, pKeyEvent, KESTREL_KEY_RELEASED | RCV_FLOCK_KEY_CODE, NULL, 0);
    }
    HIDKbdSend(pKeyboard, KestrelStatusData(bOn, RCV_STATUS_FLOCK));
  }
  HIDKbdGiveKeyboard(pKeyboard);
}

void HIDKbdUserActivity(tDispatch* pDispatch) {
  BYTE ucUserAct = pDispatch->pEvent->UserAct;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Keyboard User Act - %d.\n", ucUserAct);
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pKeyboard == NULL) {
    // Activity of a keyboard the receiver does not have; one that went meanwhile is no fault.
    if (!pDispatch->bKeyboardGone) ASSERT(FALSE);
    return;
  }
  AtomicStore(pKeyboard->bUserAct, (BOOL)(ucUserAct != 0));
  HIDKbdSend(pKeyboard, KestrelStatusData(ucUserAct, RCV_STATUS_USER_ACTIVITY));
  HIDKbdGiveKeyboard(pKeyboard);
}

void HIDKbdSecured(tDispatch* pDispatch) {
  BYTE ucSecured = pDispatch->pEvent->Secured;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Keyboard Secured State - %d.\n", ucSecured);
  tDevice* pKeyboard = HIDKbdTakeKeyboard(pDispatch);
  if (pKeyboard == NULL) return;
  AtomicStore(pKeyboard->ulSecureValid, AtomicLoad(pKeyboard->ulSecureValid) | 1u);
  BOOL bSecured = ucSecured != 0;
  AtomicStore(pKeyboard->bSecured, bSecured);
  HIDKbdSend(pKeyboard, KestrelStatusData(bSecured, RCV_STATUS_SECURED));
  HIDKbdGiveKeyboard(pKeyboard);
}

// Step 2: the keyboard the record speaks of, by its DUID (0: none).
ULONGLONG HIDKbdRecordKeyboard(tDevice* pReceiver) {
  tDevice* pKeyboard = HIDKbdFindChild(pReceiver, kLockId);
  if (pKeyboard == NULL) return 0;
  ULONGLONG DUID = pKeyboard->DUID;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Found Keyboard '%s' - 0x%08X.\n",
             DebugDeviceName(pKeyboard), (ULONG)DUID);
  ReleaseRemoveLock(UMD_KESTREL, kLockId, pKeyboard);
  return DUID;
}

}  // namespace

void HIDKbdDispatchQHidUsbEvent(tDevice* pReceiver, const tReceiverEvent* pEvent) {
  // Without the host's dispatch no event goes anywhere (each send looks again); the
  // status fields still follow the record.
  ASSERT_TEXT(g_pDevMgrApi->DeviceDispatchEvent != NULL, "g_pDevMgrApi->DeviceDispatchEvent");
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Entry.\n");
  if (!VERIFY(pReceiver != NULL && pEvent != NULL && KSTRDEVINFO(pReceiver) != NULL)) return;
  HIDKbdTraceRecord(pEvent);
  ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  tReceiverEvent last;
  memcpy(&last, pInfo->LastReceiverEvent, sizeof(last));

  tDispatch d = {pReceiver, pEvent, &last, HIDKbdRecordKeyboard(pReceiver), FALSE};
  HIDKbdKeyboardReports(&d);
  if (HIDKbdChanged(d, &tReceiverEvent::DeviceLocked)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Receiver Lock Request - %d.\n", pEvent->DeviceLocked);
    HIDKbdSend(pReceiver, KestrelStatusData(0, RCV_STATUS_LOCK_REQUEST));
  }
  if (HIDKbdChanged(d, &tReceiverEvent::SecLockReq)) HIDKbdSecureLockRequest(&d);
  if (HIDKbdChanged(d, &tReceiverEvent::LockState)) HIDKbdLockState(&d);
  if (HIDKbdChanged(d, &tReceiverEvent::Unlock)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Receiver Unlock - %d.\n", pEvent->Unlock);
    HIDKbdSend(pReceiver, KestrelStatusData(1, RCV_STATUS_LOCK_STATE));
  }
  if (HIDKbdChanged(d, &tReceiverEvent::DeviceLocked)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Device Locked %d.\n", pEvent->DeviceLocked);
    HIDKbdSend(pReceiver, KestrelStatusData(0, RCV_STATUS_DEVICE_LOCKED));
  }
  if (HIDKbdChanged(d, &tReceiverEvent::FLock)) HIDKbdFLock(&d);
  if (HIDKbdChanged(d, &tReceiverEvent::UserAct)) HIDKbdUserActivity(&d);
  if (HIDKbdChanged(d, &tReceiverEvent::Secured)) HIDKbdSecured(&d);
  memcpy(pInfo->LastReceiverEvent, pEvent, sizeof(*pEvent));
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQHidUsbEvent - Exit.\n");
}
