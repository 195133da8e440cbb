// Decoding of one key report of the USB keyboard filter: the sleep key and the
// roller directly, the key map into the keyboard's record, the consumer-control
// report through the host's HID parser into the sixteen key slots, whose changes
// become key events and, when no client consumes them, system input.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelHid.h"
#include "KestrelCore.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelModule.h"
#include "WndKeys.h"

const ULONG KEYMAP_2_SCAN_Table[HIDKBD_KEYMAP_BITS] = {
    0x0C00E2, 0x0C00E9, 0x0C00EA, 0x0C00CD, 0x0C00B7, 0x0C00B6, 0x0C00B5, 0x0C018A,  // bits 0-7
    0x0C0192, 0x0C0221, 0x0C0223, 0x090007, 0,        0,        0,        0,         // bits 8-15
    0,        0,        0,        0,        0,        0,        0,        0,         // bits 16-23
    0x010082, 0,        0,        0,        0,        0,        0,        0,         // bits 24-31
};

namespace {

constexpr BYTE kIdKeyMap = 1;
constexpr BYTE kIdSleep = 2;
constexpr BYTE kIdConsumer = 3;
constexpr BYTE kIdRoller = 4;

constexpr ULONG kSystemSleep = 0x010082;
constexpr ULONG kFLockKey = 0x090040;
constexpr USHORT kDiscardedUsage = 0x1F;
constexpr ULONG kMaxKeys = 8;
// The largest input report a collection may have for the decoder (the collection
// attach refuses longer ones).
constexpr ULONG kMaxRawReport = 64;

enum tSlotState : BYTE { SLOT_DOWN = 1, SLOT_SAME = 2, SLOT_UP = 3 };

// The keyboard's translation tables, asked for at each forwarded key.
ULONG HIDKbdForwardCode(tDevice* pKeyboard, ULONG ulKeyCode) {
  ULONG ulTables = g_pDevMgrApi->DeviceGetParameter != NULL
                       ? g_pDevMgrApi->DeviceGetParameter(pKeyboard, WND_KEY_TABLE_MASK_PARAMETER, 0)
                       : 0;
  return WndKeyCodeToScanCode(pKeyboard, ulKeyCode, ulTables);
}

// The slot keeps what the press sent to the system (0: nothing), for its release.
void HIDKbdKeyDown(tDevice* pKeyboard, ULONG ulSlot) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  ULONG ulKey = pInfo->ulKeySlot[ulSlot];
  QDSTATUS status = KestrelOnKey(pKeyboard, (ulKey & KESTREL_KEY_CODE_MASK) | KESTREL_KEY_PRESSED);
  // Only "not consumed" lets a USB key go on; the release follows the press.
  BOOL bForward = status == QD_MORE_PROCESSING_REQUIRED;
  ULONG ulSent = bForward ? HIDKbdForwardCode(pKeyboard, ulKey) : 0;
  pInfo->ulKeySlotResult[ulSlot] = ulSent;
  if (bForward) KestrelForwardToSystem(ulSent, TRUE);
}

// The release goes to the client in any case, and to the system exactly when the
// press went there: otherwise a key that a client consumed on release would stay
// down in the system, and one consumed on press would come up without going down.
// It takes back what the press sent, not the key's translation of now: the host
// may have changed the keyboard's tables while the key was held.
void HIDKbdKeyUp(tDevice* pKeyboard, ULONG ulSlot) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  ULONG ulKey = pInfo->ulKeySlot[ulSlot];
  KestrelOnKey(pKeyboard, (ulKey & KESTREL_KEY_CODE_MASK) | KESTREL_KEY_RELEASED);
  tHWEvent* pStatusEvent = AtomicLoad(pInfo->pStatusEvent);
  if (ulKey == kFLockKey && pKeyboard->ParentDUID == ~0ull && pStatusEvent != NULL) {
    // The host toggles the system-wide state itself; the event announces the new one.
    ULONG ulState = AtomicLoad(g_pDeviceArea->ulFLockState) == 0;
    g_pDevMgrApi->DeviceDispatchEvent(pKeyboard, pStatusEvent, KestrelStatusData(ulState, RCV_STATUS_FLOCK), NULL, 0);
  }
  ULONG ulSent = pInfo->ulKeySlotResult[ulSlot];
  pInfo->ulKeySlot[ulSlot] = 0;
  pInfo->ulKeySlotResult[ulSlot] = 0;
  if (ulSent != 0) KestrelForwardToSystem(ulSent, FALSE);
}

void HIDKbdSleepKey(tDevice* pKeyboard, BYTE ucPressed) {
  if (ucPressed > 1) {
    ASSERT(FALSE);
    return;
  }
  // The sleep key is the system's own: it never goes there as input.
  if (AtomicLoad(KSTRDEVINFO(pKeyboard)->pKeyEvent) != NULL)
    KestrelOnKey(pKeyboard, kSystemSleep | (ucPressed ? KESTREL_KEY_PRESSED : KESTREL_KEY_RELEASED));
}

void HIDKbdKeyMap(tDevice* pKeyboard, ULONG ulMap) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  ULONG ulChanged = ulMap ^ pInfo->ulKeyMap;
  ULONG ulReleasedMap = ulChanged & ~ulMap;
  ULONG ulPressedMap = ulChanged & ulMap;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - KeyMap %08X - UP %08X - DN %08X.\n", (unsigned)ulMap,
             (unsigned)ulReleasedMap, (unsigned)ulPressedMap);
  for (ULONG i = 0; i < HIDKBD_KEYMAP_BITS && (ulReleasedMap | ulPressedMap) != 0; ++i) {
    ULONG ulBit = 1u << i;
    if ((ulReleasedMap | ulPressedMap) & ulBit)
      ASSERT_TEXT(KEYMAP_2_SCAN_Table[i] != 0, "KEYMAP_2_SCAN_Table[ i ] != 0");
    ulReleasedMap &= ~ulBit;
    ulPressedMap &= ~ulBit;
  }
  pInfo->ulKeyMap = ulMap;
}

// The usages of one page in the raw report; the count the parser answers is never
// trusted beyond the list. 0 after a failure, which is traced.
ULONG HIDKbdReportUsages(tDevice* pKeyboard, USHORT usPage, USHORT* pUsages, char* pRaw, ULONG ulLength) {
  ULONG ulCount = kMaxKeys;
  HIDSTATUS status = g_pDevMgrApi->pHidP_GetUsages(KESTREL_HIDP_INPUT, usPage, 0, pUsages, &ulCount,
                                                   AtomicLoad(KSTRDEVINFO(pKeyboard)->pPreparsedData), pRaw, ulLength);
  if (!KESTREL_HID_SUCCESS(status)) {
    if (usPage == KESTREL_HID_PAGE_CONSUMER)
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - GetUsage( COMSUMER ) Failed %X.\n", (unsigned)status);
    else
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - GetUsage( BUTTON ) Failed %X.\n", (unsigned)status);
    return 0;
  }
  return ulCount < kMaxKeys ? ulCount : kMaxKeys;
}

// Appends a key code; an excess key is dropped and counts as not held. A usage
// that two fields of one report both carry is one key: a second entry would find
// the slot the first has just taken and count the new key as held already.
void HIDKbdAppendKey(ULONG* pKeys, ULONG* pulKeys, ULONG ulKeyCode) {
  for (ULONG i = 0; i < *pulKeys; ++i)
    if (pKeys[i] == ulKeyCode) return;
  if (*pulKeys < kMaxKeys) {
    pKeys[(*pulKeys)++] = ulKeyCode;
    return;
  }
  DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdDispatchQccfltrEvent - Key list full, key %X dropped.\n", (unsigned)ulKeyCode);
}

// The keys the report holds: consumer usages first (each taken out of the raw
// report, so that the button page is read without them), then buttons.
ULONG HIDKbdReportKeys(tDevice* pKeyboard, char* pRaw, ULONG ulLength, ULONG* pKeys) {
  PVOID pPreparsedData = AtomicLoad(KSTRDEVINFO(pKeyboard)->pPreparsedData);
  USHORT usages[kMaxKeys];
  ULONG ulKeys = 0;
  ULONG ulCount = HIDKbdReportUsages(pKeyboard, KESTREL_HID_PAGE_CONSUMER, usages, pRaw, ulLength);
  for (ULONG i = 0; i < ulCount; ++i) {
    USHORT usUsage = usages[i];
    if (usUsage == kDiscardedUsage) {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Usage CC 0x%X DISCARDED.\n", (unsigned)usUsage);
      continue;
    }
    ULONG ulOne = 1;
    HIDSTATUS status = g_pDevMgrApi->pHidP_UnsetUsages != NULL
                           ? g_pDevMgrApi->pHidP_UnsetUsages(KESTREL_HIDP_INPUT, KESTREL_HID_PAGE_CONSUMER, 0, &usUsage,
                                                             &ulOne, pPreparsedData, pRaw, ulLength)
                           : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - pHidP_UnsetUsages( Usage CC 0x%X ) : Status 0x%X.\n",
               (unsigned)usUsage, (unsigned)status);
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - RawReport AFTER 'cleanup' : %02X %02X %02X %02X.\n",
               (BYTE)pRaw[0], (BYTE)pRaw[1], (BYTE)pRaw[2], (BYTE)pRaw[3]);
    if (!KESTREL_HID_SUCCESS(status)) continue;
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Usage Consumer Control Key %X.\n", (unsigned)usUsage);
    HIDKbdAppendKey(pKeys, &ulKeys, (KESTREL_HID_PAGE_CONSUMER << 16) | usUsage);
  }
  ulCount = HIDKbdReportUsages(pKeyboard, KESTREL_HID_PAGE_BUTTON, usages, pRaw, ulLength);
  for (ULONG i = 0; i < ulCount; ++i) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Usage Button %X.\n", (unsigned)usages[i]);
    HIDKbdAppendKey(pKeys, &ulKeys, (KESTREL_HID_PAGE_BUTTON << 16) | usages[i]);
  }
  return ulKeys;
}

void HIDKbdConsumerReport(tDevice* pKeyboard, const tKeyReport* pReport) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pKeyboard);
  if (AtomicLoad(pInfo->pPreparsedData) == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Missing HID parsing Info / Function.\n");
    if (!AtomicLoad(g_pKSMain->bMissingPPData)) ASSERT_TEXT(FALSE, "g_pKSMain->bMissingPPData == TRUE");
    AtomicStore(g_pKSMain->bMissingPPData, TRUE);
    return;
  }
  if (!VERIFY(g_pDevMgrApi->pHidP_GetUsages != NULL)) return;
  ULONG ulLength = AtomicLoad(pInfo->ulReportLength);
  if (ulLength == 0 || ulLength > kMaxRawReport) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdDispatchQccfltrEvent - Report length %u not supported.\n", (unsigned)ulLength);
    return;
  }
  // Exactly the collection's input report: the id, the three data bytes, zeros.
  char raw[kMaxRawReport];
  memset(raw, 0, sizeof(raw));
  raw[0] = (char)AtomicLoad(pInfo->ucReportID);
  for (ULONG i = 1; i < ulLength && i <= sizeof(pReport->Data); ++i) raw[i] = (char)pReport->Data[i - 1];
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - (%d) %02X %02X %02X %02X.\n", (int)pReport->Length,
             (BYTE)raw[0], (BYTE)raw[1], (BYTE)raw[2], (BYTE)raw[3]);

  ULONG keys[kMaxKeys];
  ULONG ulKeys = HIDKbdReportKeys(pKeyboard, raw, ulLength, keys);

  BYTE states[KESTREL_KEY_SLOTS];
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) states[s] = pInfo->ulKeySlot[s] != 0 ? SLOT_UP : SLOT_SAME;
  for (ULONG k = 0; k < ulKeys; ++k) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Keycode %X.\n", (unsigned)keys[k]);
    ULONG ulHeld = KESTREL_KEY_SLOTS;
    ULONG ulFree = KESTREL_KEY_SLOTS;
    for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) {
      if (ulHeld == KESTREL_KEY_SLOTS && pInfo->ulKeySlot[s] == keys[k]) ulHeld = s;
      if (ulFree == KESTREL_KEY_SLOTS && pInfo->ulKeySlot[s] == 0) ulFree = s;
    }
    if (ulHeld < KESTREL_KEY_SLOTS) {
      states[ulHeld] = SLOT_SAME;
    } else if (ulFree < KESTREL_KEY_SLOTS) {
      pInfo->ulKeySlot[ulFree] = keys[k];
      states[ulFree] = SLOT_DOWN;
    } else {
      ASSERT_TEXT(FALSE, "bSlotFound");
    }
  }
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) {
    if (states[s] == SLOT_DOWN)
      HIDKbdKeyDown(pKeyboard, s);
    else if (states[s] == SLOT_UP)
      HIDKbdKeyUp(pKeyboard, s);
  }
}

}  // namespace

void HIDKbdDispatchQccfltrEvent(tDevice* pKeyboard, const tKeyReport* pReport) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Entry.\n");
  if (pKeyboard == NULL || KSTRDEVINFO(pKeyboard) == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - pDevice is NULL !.\n");
    ASSERT(FALSE);
    return;
  }
  ASSERT_TEXT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD, "pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD");
  ULONG ulData = pReport->Data[0] | (pReport->Data[1] << 8) | (pReport->Data[2] << 16);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Id %d. Key 0x%X.\n", (int)pReport->Id, (unsigned)ulData);
  switch (pReport->Id) {
    case kIdRoller:
      KestrelOnRoller(pKeyboard, (SHORT)(signed char)pReport->Data[0]);
      break;
    case kIdSleep:
      HIDKbdSleepKey(pKeyboard, pReport->Data[0]);
      break;
    case kIdKeyMap:
      HIDKbdKeyMap(pKeyboard, ulData);
      break;
    case kIdConsumer:
      HIDKbdConsumerReport(pKeyboard, pReport);
      break;
    default:
      break;
  }
}

void HIDKbdReleaseHeldKeys(tDevice* pKeyboard) {
  if (pKeyboard == NULL || KSTRDEVINFO(pKeyboard) == NULL) return;
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s)
    if (KSTRDEVINFO(pKeyboard)->ulKeySlot[s] != 0) {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdDispatchQccfltrEvent - Releasing held key %X.\n",
                 (unsigned)KSTRDEVINFO(pKeyboard)->ulKeySlot[s]);
      HIDKbdKeyUp(pKeyboard, s);
    }
}
