// Client event registration, the compatibility test of two registrations, and the
// release of a device's thread and handles.
#include "Debug.h"
#include "KestrelModule.h"
#include "ListMgr.h"
#include "OrkaKstr.h"
#include "SynchMgr.h"
#include "KestrelThreads.h"
#include "PS2Kbd.h"
#include "WndMgr.h"

// Which slot of a device's extension holds the registration of an event code, for
// registration and withdrawal alike. pRefusedText is reported when a second,
// different registration would replace the first; pTypeText is reported when a
// withdrawal of a code whose slot both device types use comes for the other type.
struct tEventSlotRule {
  ULONG DeviceType;
  ULONG EventCode;
  tHWEvent* tKSTRDEVINFO::*pSlot;
  const char* pRefusedText;
  const char* pTypeText;
};

static constexpr tEventSlotRule kEventSlotRules[] = {
    {QD_DEVICETYPE_KEYBOARD, QD_EVENT_KEYBOARD_KEY, &tKSTRDEVINFO::pKeyEvent,
     "( ((pDevice)->pKSTR)->pKeyEvent == NULL ) || ( ((pDevice)->pKSTR)->pKeyEvent == pHWEvent )", NULL},
    {QD_DEVICETYPE_KEYBOARD, QD_EVENT_KEYBOARD_WHEEL, &tKSTRDEVINFO::pRollerEvent,
     "( ((pDevice)->pKSTR)->pRollerEvent == NULL ) || ( ((pDevice)->pKSTR)->pRollerEvent == pHWEvent )", NULL},
    {QD_DEVICETYPE_KEYBOARD, QD_EVENT_KEYBOARD_STATUS, &tKSTRDEVINFO::pStatusEvent,
     "( ((pDevice)->pKSTR)->pStatusEvent == NULL ) || ( ((pDevice)->pKSTR)->pStatusEvent == pHWEvent )",
     "pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD"},
    {QD_DEVICETYPE_RECEIVER, QD_EVENT_RECEIVER_STATUS, &tKSTRDEVINFO::pStatusEvent,
     "( ((pDevice)->pKSTR)->pStatusEvent == NULL ) || ( ((pDevice)->pKSTR)->pStatusEvent == pHWEvent )",
     "pDevice->DeviceType == QD_DEVICETYPE_RECEIVER"},
};

// A withdrawal names only the code: the host passes the one it registered.
static const tEventSlotRule* KestrelSlotRuleOf(ULONG ulEventCode) {
  for (const tEventSlotRule& rule : kEventSlotRules)
    if (rule.EventCode == ulEventCode) return &rule;
  return NULL;
}

static const tEventSlotRule* KestrelSlotRuleOf(ULONG ulDeviceType, ULONG ulEventCode) {
  const tEventSlotRule* pRule = KestrelSlotRuleOf(ulEventCode);
  return pRule != NULL && pRule->DeviceType == ulDeviceType ? pRule : NULL;
}

static bool KestrelAnySlotSet(const tKSTRDEVINFO* pInfo) {
  return AtomicLoad(pInfo->pKeyEvent) != NULL || AtomicLoad(pInfo->pRollerEvent) != NULL ||
         AtomicLoad(pInfo->pStatusEvent) != NULL;
}

QDSTATUS WINAPI KestrelRegisterEvent(tDevice* pDevice, tHWEvent* pHWEvent) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Entry.\n");
  if (!VERIFY(pDevice != NULL && pHWEvent != NULL && KSTRDEVINFO(pDevice) != NULL)) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Exit %08X.\n", (unsigned)QD_INVALID_PARAMETER);
    return QD_INVALID_PARAMETER;
  }
  ASSERT(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD || pDevice->DeviceType == QD_DEVICETYPE_RECEIVER);
  ASSERT_TEXT(pHWEvent->EventUMDFlag & (1 << UMD_KESTREL), "pHWEvent->EventUMDFlag & ( 1<<UMD_KESTREL )");
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);

  QDSTATUS status = QD_SUCCESS;
  // The slots this call fills: a registration that ends in failure is discarded by
  // the host, so no slot may go on naming it.
  tHWEvent** filled[sizeof(kEventSlotRules) / sizeof(kEventSlotRules[0])] = {};
  size_t ulFilled = 0;
  tPosition pos = QD_INVALID_POS;
  for (tEventItem* pItem = (tEventItem*)ListGetFirst(g_pMainShare, &pHWEvent->EventItems, &pos); pItem != NULL;
       pItem = (tEventItem*)ListGetNext(g_pMainShare, &pHWEvent->EventItems, &pos)) {
    if (pItem->Flags & QD_EVENT_FLAG_SNIFFING) {
      DebugTrace(DEBUG_FLAG_MODULE1, "KestrelRegisterEvent - Sniffing is NOT SUPPORTED.\n");
      ASSERT(!(pItem->Flags & QD_EVENT_FLAG_SNIFFING));
      status = QD_INVALID_EVENT;
      continue;
    }
    bool bKeyboard = pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD;
    if (!bKeyboard && pDevice->DeviceType != QD_DEVICETYPE_RECEIVER) continue;
    if (pItem->EventCode == QD_EVENT_READ_COMPLETE) {
      status = bKeyboard ? QD_DEVICE_NOT_CAPABLE : QD_NOT_IMPLEMENTED;
    } else if (const tEventSlotRule* pRule = KestrelSlotRuleOf(pDevice->DeviceType, pItem->EventCode)) {
      // A slot keeps its first registration; the delivering threads read it without
      // a lock, so it is stored as one pointer-sized atomic write.
      tHWEvent*& slot = pInfo->*pRule->pSlot;
      tHWEvent* pHeld = AtomicLoad(slot);
      if (pHeld == NULL) {
        AtomicStore(slot, pHWEvent);
        filled[ulFilled++] = &slot;
      } else if (pHeld != pHWEvent) {
        ASSERT_TEXT(FALSE, pRule->pRefusedText);
      }
    } else {
      if (bKeyboard)
        DebugTrace(DEBUG_FLAG_MODULE, "%s line: %d Oops Device Type: %08x Event Type: %08x\n", __FILE_NAME__,
                   __LINE__, (unsigned)pDevice->DeviceType, (unsigned)pItem->EventCode);
      else
        DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Event:%d NOT SUPPORTED.\n", (int)pItem->EventCode);
      ASSERT(FALSE);
      status = QD_INVALID_EVENT;
    }
  }

  if (status == QD_SUCCESS && NotificationThreadIsNone(pInfo->hNotificationThread) && KestrelAnySlotSet(pInfo)) {
    ASSERT_TEXT(pInfo->hStopThreadEvent == NULL, "KSTRDEVINFO( pDevice )->hStopThreadEvent == NULL");
    status = KestrelStartNotificationThread(pDevice);
  }
  if (status != QD_SUCCESS)
    for (size_t i = 0; i < ulFilled; ++i)
      if (AtomicLoad(*filled[i]) == pHWEvent) AtomicStore(*filled[i], NULL);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Exit %08X.\n", (unsigned)status);
  return status;
}

QDSTATUS WINAPI KestrelUnregisterEvent(tDevice* pDevice, tEvent* pEvent) {
  if (pDevice == NULL || pEvent == NULL || KSTRDEVINFO(pDevice) == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Entry - NULL device or event.\n");
    ASSERT(pDevice != NULL && pEvent != NULL && KSTRDEVINFO(pDevice) != NULL);
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Exit %08X.\n", (unsigned)QD_INVALID_PARAMETER);
    return QD_INVALID_PARAMETER;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Entry - Device %08X(%s) Evt:%d.\n",
             (ULONG)pDevice->DUID, DebugDeviceName(pDevice), (int)pEvent->EventCode);
  ASSERT_MAIN_PROCESS();
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);

  QDSTATUS status = QD_MORE_PROCESSING_REQUIRED;
  bool bEmptied = false;
  if (pEvent->EventCode == QD_EVENT_READ_COMPLETE) {
    status = QD_SUCCESS;
  } else if (const tEventSlotRule* pRule = KestrelSlotRuleOf(pEvent->EventCode)) {
    // The slot is emptied whatever registration it holds: the host passes the
    // withdrawal of the registration it knows the device has.
    if (pRule->pTypeText != NULL) ASSERT_TEXT(pDevice->DeviceType == pRule->DeviceType, pRule->pTypeText);
    AtomicStore(pInfo->*pRule->pSlot, NULL);
    bEmptied = true;
  } else {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Event:%d NOT SUPPORTED.\n", (int)pEvent->EventCode);
    status = QD_DEVICE_NOT_CAPABLE;
  }

  if (bEmptied && !KestrelAnySlotSet(pInfo) && pDevice->BusType != QD_PS2) {
    ASSERT_TEXT(pInfo->hNotificationThread != NULL, "KSTRDEVINFO( pDevice )->hNotificationThread != NULL");
    ASSERT_TEXT(pInfo->hStopThreadEvent != NULL, "KSTRDEVINFO( pDevice )->hStopThreadEvent != NULL");
    status = KestrelStopNotificationThread(pDevice);
    pInfo->hNotificationThread = NULL;
    ASSERT(QD_SUCCESS == status);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Exit %08X.\n", (unsigned)status);
  return status;
}

BOOL WINAPI KestrelEvaluateEventCompatibility(tDevice* pDevice, tEvent* pEventA, tEvent* pEventB) {
  if (!VERIFY(pDevice != NULL && pEventA != NULL && pEventB != NULL)) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelEvaluateEventCompatibility - Exit. %d\n", FALSE);
    return FALSE;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelEvaluateEventCompatibility(%08X, %d, %d) - Entry.\n", (ULONG)pDevice->DUID,
             (int)pEventA->EventCode, (int)pEventB->EventCode);
  BOOL bResult = pEventB->posDevice == pDevice->posDevice && pEventA->EventCode == pEventB->EventCode;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelEvaluateEventCompatibility - Exit. %d\n", bResult);
  return bResult;
}

BOOL WINAPI KestrelDeviceCleanup(tDevice* pDevice) {
  if (!VERIFY(pDevice != NULL && KSTRDEVINFO(pDevice) != NULL)) return TRUE;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  // The PS/2 thread must not find this record through pPS2Device once it is gone.
  PS2KbdForgetDevice(pDevice);
  // Nobody else holds the record now: a key it still holds is released, not stuck.
  if (pDevice->BusType == QD_PS2 && pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD) PS2KbdReleaseHeldKeys(pDevice);
  KestrelStopNotificationThread(pDevice);
  pInfo->hNotificationThread = NULL;
  if (pInfo->pPreparsedData != NULL && g_pDevMgrApi != NULL && g_pDevMgrApi->pHidD_FreePreparsedData != NULL) {
    g_pDevMgrApi->pHidD_FreePreparsedData(pInfo->pPreparsedData);
    pInfo->pPreparsedData = NULL;
  }
  // A removed receiver's handle notification would outlive its handle and keep a
  // registration for a window that the module closes at exit.
  if (pInfo->hHandleChangeNotif != NULL) {
    WndUnregisterDeviceChangeNotifications(pInfo->hHandleChangeNotif);
    pInfo->hHandleChangeNotif = NULL;
  }
  if (pInfo->hDevice != INVALID_HANDLE_VALUE) CleanUpDriverHandle(&pInfo->hDevice);
  return TRUE;
}
