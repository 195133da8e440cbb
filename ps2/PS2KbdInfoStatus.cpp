// Keyboard information, the status part: the receiver's lock protocol, and the
// cordless keyboard's secure state, battery, channel and F-Lock.
#include "Debug.h"
#include "KestrelCore.h"
#include "PS2Kbd.h"

// The receiver's lock protocol: request (bit 1), locked (bit 3), device locked
// (bit 2, acted on only in an event that carries neither of the others).
void PS2KbdOnReceiverStatus(tDevice* pKeyboard, tDevice* pReceiver, tPS2KbdInfoFields* pInfo) {
  if ((pInfo->Status & PS2_STATUS_RECEIVER_VALID) == 0) return;
  // Without a receiver its branches run as written; only a receiver's extension is checked.
  tKSTRDEVINFO* pRcvInfo = pReceiver != NULL ? KSTRDEVINFO(pReceiver) : NULL;
  if (pReceiver != NULL && !VERIFY_TEXT(pRcvInfo != NULL, "KSTRDEVINFO( pReceiver ) != NULL")) return;

  if (pInfo->Status & PS2_STATUS_LOCK_REQUEST) {
    pInfo->Status &= ~PS2_STATUS_DEVICE_LOCKED;
    if (pRcvInfo == NULL) {
      ASSERT_TEXT(FALSE, "FALSE");
    } else {
      pRcvInfo->bLockRequest = TRUE;
      PS2KbdSendStatusEvent(pReceiver, KestrelStatusData(0, RCV_STATUS_LOCK_REQUEST));
    }
  }
  if (pRcvInfo != NULL && (pInfo->Status & PS2_STATUS_LOCKED)) {
    pInfo->Status &= ~PS2_STATUS_DEVICE_LOCKED;
    if (!pRcvInfo->bLockState) {
      pRcvInfo->bLockState = TRUE;
      if (pKeyboard != NULL && AtomicLoad(pKeyboard->ulChannel) == 0 && AtomicLoad(pKeyboard->bUserAct))
        PS2KbdDeferChannelZero();
      PS2KbdSendStatusEvent(pReceiver, KestrelStatusData(1, RCV_STATUS_LOCK_STATE));
    }
  } else if (pRcvInfo != NULL && pRcvInfo->bLockState) {
    pRcvInfo->bLockState = FALSE;
    PS2KbdSendStatusEvent(pReceiver, KestrelStatusData(2, RCV_STATUS_LOCK_STATE));
  }
  if ((pInfo->Status & PS2_STATUS_DEVICE_LOCKED) && pRcvInfo != NULL) {
    if (pRcvInfo->bLockRequest) PS2KbdSendStatusEvent(pReceiver, KestrelStatusData(0, RCV_STATUS_DEVICE_LOCKED));
    pRcvInfo->bLockRequest = FALSE;
    pRcvInfo->bLockState = FALSE;
  }
}

static void OnSecureState(tDevice* pKeyboard, ULONG ulStatus) {
  BOOL bOldSecured = AtomicLoad(pKeyboard->bSecured);
  BOOL bOldUserAct = AtomicLoad(pKeyboard->bUserAct);
  BOOL bUserAct = (ulStatus & (PS2_STATUS_SECURE_REQUEST | PS2_STATUS_USER_ACTIVITY)) != 0;
  BOOL bSecured = (ulStatus & PS2_STATUS_SECURED) != 0;
  AtomicStore(pKeyboard->bUserAct, bUserAct);
  AtomicStore(pKeyboard->ulSecureValid, AtomicLoad(pKeyboard->ulSecureValid) | 1u);
  AtomicStore(pKeyboard->bSecured, bSecured);
  if (bUserAct != bOldUserAct) PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(bUserAct, RCV_STATUS_USER_ACTIVITY));
  if (bSecured != bOldSecured) PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(bSecured, RCV_STATUS_SECURED));
}

// Milliseconds since a client last set the F-Lock state, on the 32-bit tick.
static LONG FLockSetAgo(void) {
  LONG lElapsed = (LONG)(GetTickCount() - AtomicLoad(g_pDeviceArea->ulFLockTick));
  if (lElapsed < 0) lElapsed += 0x7FFFFFFF;
  return lElapsed;
}

static void OnFLock(tDevice* pKeyboard, ULONG ulFLock, ULONG ulPreviousFLock) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - FLOCK status %X.\n", (unsigned)ulFLock);
  LONG lElapsed = FLockSetAgo();
  ULONGLONG ullSetter = AtomicLoad(g_pDeviceArea->ullFLockOwner);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - FLock was Set %d ms ago by 0x%X.\n", (int)lElapsed,
             (unsigned)ullSetter);
  if (!AtomicLoad(g_pKSMain->bFLockRequested)) return;
  // A report this soon after a client set the state is the keyboard catching up.
  if (lElapsed <= PS2_FLOCK_SETTLE_MS && ullSetter != ~0ull) return;
  if (ulFLock == ulPreviousFLock) return;
  PS2KbdSendKeyEvent(pKeyboard, PS2_KEY_FLOCK_PRESS);
  PS2KbdSendKeyEvent(pKeyboard, PS2_KEY_FLOCK_RELEASE);
  PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(ulFLock != 0, RCV_STATUS_FLOCK));
}

// Only a cordless keyboard behind a receiver reports these.
void PS2KbdOnKeyboardStatus(tDevice* pKeyboard, tDevice* pReceiver, const tPS2KbdInfoFields* pInfo,
                            const tPS2KbdInfoFields* pPrevious) {
  if (pKeyboard == NULL || pReceiver == NULL) return;
  if ((pInfo->Status & PS2_STATUS_SECURE_REQUEST) && !(pPrevious->Status & PS2_STATUS_SECURE_REQUEST)) {
    // The read waits for answers that this thread brings: it runs on the worker thread.
    KestrelQueueGetCryptoKey(pKeyboard->DUID);
    PS2KbdSendStatusEvent(pReceiver, KestrelStatusData(1, RCV_STATUS_LOCK_REQUEST));
  }
  if (pInfo->Status & PS2_STATUS_SECURE_VALID) OnSecureState(pKeyboard, pInfo->Status);

  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Battery Status Change %d.\n", (int)pInfo->Batt);
  if (pInfo->Batt != 0) {
    AtomicStore(pKeyboard->ulStatusValid, AtomicLoad(pKeyboard->ulStatusValid) | 2u);
    AtomicStore(pKeyboard->ulBattery, pInfo->Batt & 7u);
  }
  if (pInfo->Batt != pPrevious->Batt)
    PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(AtomicLoad(pKeyboard->ulBattery), RCV_STATUS_BATTERY));

  AtomicStore(pKeyboard->ulStatusValid, AtomicLoad(pKeyboard->ulStatusValid) | 1u);
  AtomicStore(pKeyboard->ulChannel, pInfo->Channel);
  if (pInfo->Channel != pPrevious->Channel)
    PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(pInfo->Channel, RCV_STATUS_CHANNEL));

  OnFLock(pKeyboard, pInfo->FLock, pPrevious->FLock);
}
