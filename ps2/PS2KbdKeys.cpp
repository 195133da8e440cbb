// Key events of the PS/2 keyboard: its extra keys to the key client and, unless the
// client consumed them, to the system; roller movements; extended-data bytes.
#include "Debug.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "WndKeys.h"
#include "PS2Kbd.h"

static constexpr ULONG kNoSlot = KESTREL_KEY_SLOTS;
static constexpr ULONG kUndefinedKeyEvent = (1u << 16) | 0x0004u;

static ULONG TableMask(tDevice* pKeyboard) {
  if (g_pDevMgrApi->DeviceGetParameter == NULL) return 0;
  return g_pDevMgrApi->DeviceGetParameter(pKeyboard, WND_KEY_TABLE_MASK_PARAMETER, 0);
}

// The client's answer; a key nobody registered for is not consumed.
static QDSTATUS SendKey(tDevice* pKeyboard, ULONG ulEventData) {
  tHWEvent* pKeyEvent = AtomicLoad(KSTRDEVINFO(pKeyboard)->pKeyEvent);
  if (pKeyEvent == NULL || g_pDevMgrApi->DeviceDispatchEvent == NULL) return QD_MORE_PROCESSING_REQUIRED;
  return g_pDevMgrApi->DeviceDispatchEvent(pKeyboard, pKeyEvent, ulEventData, NULL, 0);
}

static ULONG ForwardCodeOf(tDevice* pKeyboard, ULONG ulKeyCode) {
  return WndKeyCodeToScanCode(pKeyboard, ulKeyCode, TableMask(pKeyboard));
}

static ULONG FindSlot(const tKSTRDEVINFO* pInfo, ULONG ulKeyCode, bool bLast) {
  ULONG ulFound = kNoSlot;
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) {
    if (pInfo->ulKeySlot[s] != ulKeyCode) continue;
    ulFound = s;
    if (!bLast) break;
  }
  return ulFound;
}

// The slot of the held key this scan code belongs to. The key code the mask gives
// now comes first; a key pressed before the host changed the mask holds the code
// of the mask of its press.
static ULONG FindHeldSlot(const tKSTRDEVINFO* pInfo, ULONG ulScan, ULONG ulKeyCode, bool bLast) {
  ULONG ulSlot = ulKeyCode != 0 ? FindSlot(pInfo, ulKeyCode, bLast) : kNoSlot;
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS && ulSlot == kNoSlot; ++s) {
    ULONG ulHeld = pInfo->ulKeySlot[s];
    if (ulHeld != 0 && ulHeld != ulKeyCode && WndScanCodeCanGiveKeyCode(ulScan, ulHeld)) ulSlot = s;
  }
  return ulSlot;
}

static void SendFLockState(tDevice* pKeyboard) {
  // The key toggles the system-wide state: the event names the state that follows.
  BOOL bNextOn = AtomicLoad(g_pDeviceArea->ulFLockState) == 0;
  PS2KbdSendStatusEvent(pKeyboard, KestrelStatusData(bNextOn, RCV_STATUS_FLOCK));
}

// A new key goes to the client and, unless it consumed it, to the system. The slot
// keeps what went to the system (0: nothing), so that a repeat sends that again
// and the release takes exactly that back, whatever the table mask is by then.
static void OnNewPress(tDevice* pKeyboard, tKSTRDEVINFO* pInfo, ULONG ulKeyCode) {
  ULONG ulFree = FindSlot(pInfo, 0, false);
  ASSERT_TEXT(ulFree != kNoSlot, "TRUE == bSlotFound");
  if (ulFree != kNoSlot) pInfo->ulKeySlot[ulFree] = ulKeyCode;
  QDSTATUS result = SendKey(pKeyboard, (ulKeyCode & KESTREL_KEY_CODE_MASK) | KESTREL_KEY_PRESSED);
  ULONG ulSent = result != QD_SUCCESS ? ForwardCodeOf(pKeyboard, ulKeyCode) : 0;
  if (ulFree != kNoSlot) pInfo->ulKeySlotResult[ulFree] = ulSent;
  if (ulKeyCode == KESTREL_KEY_CODE_FLOCK) SendFLockState(pKeyboard);
  if (result != QD_SUCCESS) KestrelForwardToSystem(ulSent, TRUE);
}

// Frees the slot, tells the client the key it was told of at the press, and takes
// back from the system what the press sent there.
static void ReleaseSlot(tDevice* pKeyboard, tKSTRDEVINFO* pInfo, ULONG ulSlot) {
  ULONG ulKeyCode = pInfo->ulKeySlot[ulSlot];
  ULONG ulSent = pInfo->ulKeySlotResult[ulSlot];
  pInfo->ulKeySlot[ulSlot] = 0;
  pInfo->ulKeySlotResult[ulSlot] = 0;
  SendKey(pKeyboard, (ulKeyCode & KESTREL_KEY_CODE_MASK) | KESTREL_KEY_RELEASED);
  if (ulSent != 0) KestrelForwardToSystem(ulSent, FALSE);
}

// FALSE when the event ends here.
static BOOL OnKeyPart(tDevice* pKeyboard, ULONG ulFlag, ULONG ulKey) {
  ULONG ulForward = ulKey | KESTREL_FORWARD_SCAN_CODE;
  if (ulFlag & (PS2_KEY_FLAG_E0 | PS2_KEY_FLAG_E1)) ulForward |= KESTREL_FORWARD_EXTENDED;
  BOOL bPress = (ulFlag & PS2_KEY_FLAG_RELEASE) == 0;
  tKSTRDEVINFO* pInfo = pKeyboard != NULL ? KSTRDEVINFO(pKeyboard) : NULL;
  if (pInfo == NULL) {
    KestrelForwardToSystem(ulForward, bPress);
    return TRUE;
  }
  if (ulKey == PS2_SCAN_UNDEFINED_KEY) {
    PS2KbdSendStatusEvent(pKeyboard, kUndefinedKeyEvent);
    return FALSE;
  }
  ULONG ulKeyCode = WndScanCodeToKeyCode(pKeyboard, ulForward, TableMask(pKeyboard));
  // A repeat looks at the last slot of the key, a release at the first.
  ULONG ulHeld = FindHeldSlot(pInfo, ulForward, ulKeyCode, bPress != FALSE);
  if (ulHeld != kNoSlot) {
    // A repeat is answered as its first press was, without asking the client again.
    if (!bPress)
      ReleaseSlot(pKeyboard, pInfo, ulHeld);
    else if (pInfo->ulKeySlotResult[ulHeld] != 0)
      KestrelForwardToSystem(pInfo->ulKeySlotResult[ulHeld], TRUE);
    return TRUE;
  }
  if (ulKeyCode == 0) {
    // No table of this keyboard names the key: the system gets it as it came.
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - Scan 0x%X is not translated.\n", (unsigned)ulKey);
    KestrelForwardToSystem(ulForward, bPress);
    return TRUE;
  }
  if (bPress) {
    OnNewPress(pKeyboard, pInfo, ulKeyCode);
    return TRUE;
  }
  // A press the slots could not hold: only the client's answer to the release is known.
  ASSERT_TEXT(FALSE, "bKeyFound");
  if (SendKey(pKeyboard, (ulKeyCode & KESTREL_KEY_CODE_MASK) | KESTREL_KEY_RELEASED) != QD_SUCCESS)
    KestrelForwardToSystem(ForwardCodeOf(pKeyboard, ulKeyCode), FALSE);
  return TRUE;
}

// A 4-bit two's-complement count in the low bits of Key.
static SHORT RollerMovement(ULONG ulKey) {
  USHORT usMovement = (USHORT)(ulKey & 0xFFFFu);
  if (ulKey & 0x8u) usMovement |= 0xFFF0u;
  return (SHORT)usMovement;
}

static bool HasKeyPart(ULONG ulFlag) {
  return (ulFlag & (PS2_KEY_FLAG_E0 | PS2_KEY_FLAG_E1)) != 0 || (ulFlag & PS2_KEY_FLAGS_NOT_KEY) == 0;
}

void PS2KbdOnKeyEvent(tDevice* pKeyboard, const BYTE* pKey) {
  if (pKey == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - pKey is NULL.\n");
    ASSERT_TEXT(FALSE, "FALSE");
    return;
  }
  ULONG ulFlag = Ps2ReadField<ULONG>(pKey, offsetof(tPS2KeyData, Flag));
  ULONG ulKey = Ps2ReadField<ULONG>(pKey, offsetof(tPS2KeyData, Key));
  // Extended data may be a secure keyboard's encryption key: its bytes stay out of the trace.
  if (ulFlag & (PS2_KEY_FLAG_E3 | PS2_KEY_FLAG_E4))
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - Entry( Flag 0x%X ). \n", (unsigned)ulFlag);
  else
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - Entry( Flag 0x%X - Key 0x%X ). \n", (unsigned)ulFlag,
               (unsigned)ulKey);
  if (HasKeyPart(ulFlag)) {
    if (ulKey == PS2_SCAN_DROPPED) return;
    if (!OnKeyPart(pKeyboard, ulFlag, ulKey)) return;
  }
  if (ulFlag & PS2_KEY_FLAG_ROLLER) KestrelOnRoller(pKeyboard, RollerMovement(ulKey));
  if (ulFlag & (PS2_KEY_FLAG_E3 | PS2_KEY_FLAG_E4)) PS2KbdOnExtendedData(ulFlag, ulKey);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - Exit.\n");
}

void PS2KbdReleaseHeldKeys(tDevice* pKeyboard) {
  tKSTRDEVINFO* pInfo = pKeyboard != NULL ? KSTRDEVINFO(pKeyboard) : NULL;
  if (pInfo == NULL) return;
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) {
    ULONG ulKeyCode = pInfo->ulKeySlot[s];
    if (ulKeyCode == 0) continue;
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdReleaseHeldKeys - Key 0x%X released.\n", (unsigned)ulKeyCode);
    ReleaseSlot(pKeyboard, pInfo, s);
  }
}

void PS2KbdReleaseCurrentKeyboardKeys(void) {
  ULONGLONG DUID = PS2KbdCurrentDeviceDUID();
  if (DUID == QD_INVALID_POS || g_pDevMgrApi == NULL || g_pDevMgrApi->DeviceGet == NULL) return;
  tDevice* pDevice = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_PS2DispatchKeyboardEvent, DUID);
  if (pDevice == NULL) return;
  if (pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD) PS2KbdReleaseHeldKeys(pDevice);
  ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2DispatchKeyboardEvent, pDevice);
}
