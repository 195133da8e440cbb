// Keyboard information: which PS/2 model is attached (a corded keyboard, or a
// receiver and its cordless keyboard), kept in step with the host's device list.
#include <cstring>

#include "Debug.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "WndKeys.h"
#include "PS2Kbd.h"

// Row types as RowType extracts them. A row with another type creates and confirms no device, and
// the pair goes on as the caller passed it.
#define PS2_ROW_TYPE_KEYBOARD 2u
#define PS2_ROW_TYPE_RECEIVER 3u
// First argument of DeviceReportUnsupported. It tells how the second is packed: SubModel and Model
// in one byte each for a model, the bare SubModel for a subdevice.
#define PS2_UNSUPPORTED_MODEL 2u
#define PS2_UNSUPPORTED_SUBDEVICE 4u

// Set by the scan and consumed by the handler, both through an interlocked exchange, so a request
// that arrives while an event is being handled is kept for the next one.
static LONG s_lForgetPreviousModel = FALSE;

void PS2KbdForgetPreviousModel(void) { InterlockedExchange(&s_lForgetPreviousModel, TRUE); }

// The handler's working pair, and the records it found or made itself: the PS/2
// scan on the work-item thread removes devices, so each is held with its remove
// lock until the handler is done (the dispatcher holds the pair it passed in).
static constexpr ULONG kPinsMax = 8;
struct tPS2Pair {
  tDevice* pKeyboard;
  tDevice* pReceiver;
  tDevice* pPinned[kPinsMax];
  ULONG ulPinned;
};
// PS2_STOP ends the whole event: the status steps are skipped and PreviousInfo is not updated, so
// a new model that failed is tried as new again with the next report.
enum tPS2Outcome { PS2_GO_ON, PS2_STOP };

// The type is the top byte of the model, so a ulDeviceModel of 0x03000012 gives 3, a receiver.
static ULONG RowType(const tProductRow* pRow) { return pRow->ulDeviceModel >> 24; }

static const tProductRow* FindModelRow(tDevice* pReceiver, const tPS2KbdInfoFields* pInfo) {
  if (g_pDevMgrApi->DeviceFindInfo == NULL) return NULL;
  const tProductRow* pRow =
      g_pDevMgrApi->DeviceFindInfo(pReceiver, WndCompareModelPS2, (pInfo->SubModel << 16) | pInfo->Model, 0);
  if (pRow == NULL && g_pDevMgrApi->DeviceReportUnsupported != NULL)
    g_pDevMgrApi->DeviceReportUnsupported(PS2_UNSUPPORTED_MODEL,
                                          ((pInfo->SubModel & 0xFF) << 8) | (pInfo->Model & 0xFF), 0);
  return pRow;
}

static const tProductRow* FindSubDeviceRow(tDevice* pReceiver, ULONG ulSubModel) {
  const tProductRow* pRow = g_pDevMgrApi->DeviceFindInfo != NULL
                                ? g_pDevMgrApi->DeviceFindInfo(pReceiver, WndCompareModelSubID, ulSubModel, 0)
                                : NULL;
  if (pRow != NULL) return pRow;
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Unknown SubDeviceModel:%d(0x%X).\n", (int)ulSubModel,
             (unsigned)ulSubModel);
  if (g_pDevMgrApi->DeviceReportUnsupported != NULL)
    g_pDevMgrApi->DeviceReportUnsupported(PS2_UNSUPPORTED_SUBDEVICE, ulSubModel, 0);
  return NULL;
}

static tDevice* Pin(tPS2Pair* pPair, tDevice* pDevice) {
  if (pDevice == NULL) return NULL;
  if (!VERIFY(pPair->ulPinned < kPinsMax)) {
    ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2KbdProcessDevices, pDevice);
    return NULL;
  }
  pPair->pPinned[pPair->ulPinned++] = pDevice;
  return pDevice;
}

static tDevice* FindDevice(tPS2Pair* pPair, ULONG ulId, ULONG ulSubId) {
  return Pin(pPair, KestrelGetPS2Device(ulId, ulSubId, LOCK_PS2KbdProcessDevices));
}

static void ReleasePins(tPS2Pair* pPair) {
  for (ULONG i = 0; i < pPair->ulPinned; ++i)
    ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2KbdProcessDevices, pPair->pPinned[i]);
  pPair->ulPinned = 0;
}

// These IDs are what later lookups depend on. A corded keyboard and a receiver carry Model and
// SubModel, while a cordless keyboard carries 0 and its SubModel.
static void SetIdentity(tDevice* pDevice, ULONG ulDeviceID, ULONG ulSubDeviceID) {
  KSTRDEVINFO(pDevice)->ulDeviceID = ulDeviceID;
  KSTRDEVINFO(pDevice)->ulSubDeviceID = ulSubDeviceID;
  AtomicStore(pDevice->bActive, TRUE);
}

static tDevice* CreateOrStop(tPS2Pair* pPair, ULONG ulDeviceType, int iList, const char* pCreatedTrace) {
  tDevice* pDevice = Pin(pPair, PS2KbdCreateDevice(ulDeviceType));
  if (pDevice == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - No more space in device list %d.\n", iList);
    ASSERT_TEXT(FALSE, "FALSE");
    return NULL;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "%s", pCreatedTrace);
  return pDevice;
}

static tPS2Outcome NewCordedKeyboard(tPS2Pair* pPair, const tPS2KbdInfoFields* pInfo, const tProductRow* pRow) {
  tDevice* pKeyboard = FindDevice(pPair, pInfo->Model, pInfo->SubModel);
  if (pKeyboard == NULL) {
    pKeyboard =
        CreateOrStop(pPair, QD_DEVICETYPE_KEYBOARD, 1, "PS2KbdOnKeyboardInfo - New Corded keyboard created..\n");
    if (pKeyboard == NULL) return PS2_STOP;
  }
  SetIdentity(pKeyboard, pInfo->Model, pInfo->SubModel);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - 1st bActive = TRUE.\n");
  g_pDevMgrApi->DeviceSetInfo(pKeyboard, pRow);
  PS2KbdAnnounceDevice(pKeyboard);
  pPair->pKeyboard = pKeyboard;
  return PS2_GO_ON;
}

// The receiver serves another cordless keyboard now: the old one goes.
static void RetireOldCordlessKeyboard(tPS2Pair* pPair, tDevice* pReceiver) {
  ULONG ulOldSubModel = KSTRDEVINFO(pReceiver)->ulSubDeviceID;
  tDevice* pOld = FindDevice(pPair, 0, ulOldSubModel);
  if (pOld == NULL) return;
  if (!VERIFY_TEXT(g_pDevMgrApi->DeviceRemove, "g_pDevMgrApi->DeviceRemove")) return;
  // The dispatcher may hold it with its remove lock: it is removed once the
  // dispatcher has let go.
  PS2KbdRetireDevice(pOld);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2KeyboardInfo - Cordless PS/2 Keyboard removed.\n");
}

static tPS2Outcome NewReceiver(tPS2Pair* pPair, const tPS2KbdInfoFields* pInfo, const tProductRow* pRow) {
  tDevice* pReceiver = FindDevice(pPair, pInfo->Model, KESTREL_PS2_ANY_ID);
  if (pReceiver != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2KeyboardInfo - Existing receiver found.\n");
    if (KSTRDEVINFO(pReceiver)->ulSubDeviceID != pInfo->SubModel) {
      DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Corded Keyboard has changed.\n");
      pPair->pKeyboard = NULL;
      RetireOldCordlessKeyboard(pPair, pReceiver);
    }
  } else {
    pReceiver = CreateOrStop(pPair, QD_DEVICETYPE_RECEIVER, 2, "PS2KbdOnKeyboardInfo - New Receiver created.\n");
    if (pReceiver == NULL) return PS2_STOP;
  }
  SetIdentity(pReceiver, pInfo->Model, pInfo->SubModel);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - 2nd bActive = TRUE.\n");
  g_pDevMgrApi->DeviceSetInfo(pReceiver, pRow);
  PS2KbdAnnounceDevice(pReceiver);
  pPair->pReceiver = pReceiver;

  const tProductRow* pSubRow = FindSubDeviceRow(pReceiver, pInfo->SubModel);
  if (pSubRow == NULL) return PS2_GO_ON;
  tDevice* pKeyboard = FindDevice(pPair, 0, pInfo->SubModel);
  if (pKeyboard != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Existing Cordless Keyboard Found.\n");
  } else {
    pKeyboard =
        CreateOrStop(pPair, QD_DEVICETYPE_KEYBOARD, 3, "PS2KbdOnKeyboardInfo - New Cordless keyboard created.\n");
    if (pKeyboard == NULL) return PS2_STOP;
  }
  SetIdentity(pKeyboard, 0, pInfo->SubModel);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - 3rd bActive = TRUE.\n");
  g_pDevMgrApi->DeviceSetParent(UMD_KESTREL, pKeyboard, pReceiver->DUID, 1);
  g_pDevMgrApi->DeviceSetInfo(pKeyboard, pSubRow);
  PS2KbdAnnounceDevice(pKeyboard);
  pPair->pKeyboard = pKeyboard;
  return PS2_GO_ON;
}

static tPS2Outcome OnNewModel(tPS2Pair* pPair, const tPS2KbdInfoFields* pInfo) {
  if (pInfo->SubModel == 0) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Unsupported device.\n");
    return PS2_STOP;
  }
  const tProductRow* pRow = FindModelRow(pPair->pReceiver, pInfo);
  if (pRow == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Unsupported device.\n");
    return PS2_STOP;
  }
  tPS2Outcome outcome = PS2_GO_ON;
  if (RowType(pRow) == PS2_ROW_TYPE_KEYBOARD)
    outcome = NewCordedKeyboard(pPair, pInfo, pRow);
  else if (RowType(pRow) == PS2_ROW_TYPE_RECEIVER)
    outcome = NewReceiver(pPair, pInfo, pRow);
  if (outcome == PS2_STOP) return PS2_STOP;
  // The keyboard is preferred, and the receiver stands in when there is none. With neither, the
  // current device becomes none.
  PS2KbdSetCurrentDevice(pPair->pKeyboard != NULL ? pPair->pKeyboard : pPair->pReceiver);
  return PS2_GO_ON;
}

// The same model as before: the devices are only confirmed.
static tPS2Outcome OnSameModel(tPS2Pair* pPair, const tPS2KbdInfoFields* pInfo) {
  const tProductRow* pRow = FindModelRow(pPair->pReceiver, pInfo);
  if (pRow == NULL) return PS2_GO_ON;
  if (RowType(pRow) == PS2_ROW_TYPE_KEYBOARD) {
    if (pPair->pKeyboard != NULL) AtomicStore(pPair->pKeyboard->bActive, TRUE);
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - bActive = TRUE.\n");
  } else if (RowType(pRow) == PS2_ROW_TYPE_RECEIVER) {
    tDevice* pReceiver = FindDevice(pPair, pInfo->Model, KESTREL_PS2_ANY_ID);
    if (pReceiver == NULL) {
      DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - No more space in device list %d.\n", 4);
      ASSERT_TEXT(FALSE, "FALSE");
      return PS2_STOP;
    }
    AtomicStore(pReceiver->bActive, TRUE);
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - bActive = TRUE.\n");
    pPair->pReceiver = pReceiver;
    if (FindSubDeviceRow(pReceiver, pInfo->SubModel) == NULL) return PS2_GO_ON;
    tDevice* pKeyboard = FindDevice(pPair, 0, pInfo->SubModel);
    if (pKeyboard == NULL) {
      DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - No more space in device list %d.\n", 5);
      ASSERT_TEXT(FALSE, "FALSE");
      return PS2_STOP;
    }
    AtomicStore(pKeyboard->bActive, TRUE);
    DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - 3rd bActive = TRUE.\n");
    pPair->pKeyboard = pKeyboard;
  }
  return PS2_GO_ON;
}

static void Normalise(tPS2KbdInfoFields* pInfo, tDevice* pReceiver) {
  // SubModels below 0x20 stay, 0x20 to 0x5F move up by 0x20 and higher ones by 0x40: 0x25 becomes
  // 0x45 and 0x60 becomes 0xA0. Applying it twice would shift a value again, so it is done once
  // per report and not to the previous information.
  if (pInfo->SubModel >= 0x20) pInfo->SubModel = (pInfo->SubModel + (pInfo->SubModel < 0x60 ? 0x20 : 0x40)) & 0xFFFF;
  // A known receiver's stored ID replaces the reported Model, so the comparison with the previous
  // model uses that ID.
  if (pReceiver != NULL && KSTRDEVINFO(pReceiver) != NULL) pInfo->Model = KSTRDEVINFO(pReceiver)->ulDeviceID & 0xFFFF;
}

static void TraceInfo(const char* pWhich, const tPS2KbdInfoFields* pInfo) {
  DebugTrace(DEBUG_FLAG_MODULE, "%s PS2KbdOnKeyboardInfo - Model:%d - SubModel:%d - Batt:%d - Ch#:%d .\n", pWhich,
             (int)pInfo->Model, (int)pInfo->SubModel, (int)pInfo->Batt, (int)pInfo->Channel);
}

void PS2KbdOnKeyboardInfo(tDevice* pKeyboard, tDevice* pReceiver, BYTE* pInfo) {
  if (!VERIFY(pInfo != NULL)) return;
  tKSMain* pMain = g_pKSMain;
  if (InterlockedExchange(&s_lForgetPreviousModel, FALSE)) memset(pMain->PreviousInfo, 0, 2 * sizeof(USHORT));
  tPS2KbdInfoFields info = Ps2DecodeInfo(pInfo);
  const tPS2KbdInfoFields previous = Ps2DecodeInfo(pMain->PreviousInfo);
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo( %08X ) - Entry.\n", Low32(pInfo));
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyboardInfo - Status:0x%08X (Previous:0x%08X).\n", (unsigned)info.Status,
             (unsigned)previous.Status);
  Normalise(&info, pReceiver);
  TraceInfo("Current", &info);
  TraceInfo("Previous", &previous);

  tPS2Pair pair = {};
  pair.pKeyboard = pKeyboard;
  pair.pReceiver = pReceiver;
  if (info.Model != 0) {
    bool bNewModel = info.Model != previous.Model || info.SubModel != previous.SubModel;
    tPS2Outcome outcome = bNewModel ? OnNewModel(&pair, &info) : OnSameModel(&pair, &info);
    if (outcome == PS2_STOP) {
      ReleasePins(&pair);
      return;
    }
  }
  PS2KbdOnReceiverStatus(pair.pKeyboard, pair.pReceiver, &info);
  PS2KbdOnKeyboardStatus(pair.pKeyboard, pair.pReceiver, &info, &previous);
  ReleasePins(&pair);

  Ps2EncodeInfo(pInfo, info);
  memcpy(pMain->PreviousInfo, pInfo, PS2_INFO_SIZE);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2KeyboardInfo - Exit.\n");
}
