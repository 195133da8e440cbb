// Client event registration, the compatibility test of two registrations, and the
// release of a device's thread and handles.
#include "Debug.h"
#include "KestrelModule.h"
#include "ListMgr.h"
#include "OrkaKstr.h"
#include "SynchMgr.h"
#include "KestrelThreads.h"
#include "PS2Kbd.h"

// A slot keeps its first registration; the delivering threads read it without a
// lock, so it is stored as one pointer-sized atomic write.
#define KESTREL_FILL_SLOT(slot, pHWEvent, text)          \
  do {                                                   \
    tHWEvent* pHeld = AtomicLoad(slot);                  \
    if (pHeld == NULL)                                   \
      AtomicStore(slot, pHWEvent);                       \
    else if (pHeld != (pHWEvent))                        \
      ASSERT_TEXT(FALSE, text);                          \
  } while (0)

static bool KestrelAnySlotSet(const tKSTRDEVINFO* pInfo) {
  return AtomicLoad(pInfo->pKeyEvent) != NULL || AtomicLoad(pInfo->pRollerEvent) != NULL ||
         AtomicLoad(pInfo->pStatusEvent) != NULL;
}

QDSTATUS WINAPI KestrelRegisterEvent(tDevice* pDevice, tHWEvent* pHWEvent) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Entry.\n");
  if (pDevice == NULL || pHWEvent == NULL || KSTRDEVINFO(pDevice) == NULL) {
    ASSERT(pDevice != NULL && pHWEvent != NULL && KSTRDEVINFO(pDevice) != NULL);
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Exit %08X.\n", (unsigned)QD_INVALID_PARAMETER);
    return QD_INVALID_PARAMETER;
  }
  ASSERT(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD || pDevice->DeviceType == QD_DEVICETYPE_RECEIVER);
  ASSERT_TEXT(pHWEvent->EventUMDFlag & (1 << UMD_KESTREL), "pHWEvent->EventUMDFlag & ( 1<<UMD_KESTREL )");
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);

  QDSTATUS status = QD_SUCCESS;
  tPosition pos = QD_INVALID_POS;
  for (tEventItem* pItem = (tEventItem*)ListGetFirst(g_pMainShare, &pHWEvent->EventItems, &pos); pItem != NULL;
       pItem = (tEventItem*)ListGetNext(g_pMainShare, &pHWEvent->EventItems, &pos)) {
    if (pItem->Flags & QD_EVENT_FLAG_SNIFFING) {
      DebugTrace(DEBUG_FLAG_MODULE1, "KestrelRegisterEvent - Sniffing is NOT SUPPORTED.\n");
      ASSERT(!(pItem->Flags & QD_EVENT_FLAG_SNIFFING));
      status = QD_INVALID_EVENT;
      continue;
    }
    if (pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD) {
      switch (pItem->EventCode) {
        case QD_EVENT_READ_COMPLETE:
          status = QD_DEVICE_NOT_CAPABLE;
          break;
        case QD_EVENT_KEYBOARD_KEY:
          KESTREL_FILL_SLOT(pInfo->pKeyEvent, pHWEvent,
                            "( ((pDevice)->pKSTR)->pKeyEvent == NULL ) || ( ((pDevice)->pKSTR)->pKeyEvent == pHWEvent )");
          break;
        case QD_EVENT_KEYBOARD_WHEEL:
          KESTREL_FILL_SLOT(
              pInfo->pRollerEvent, pHWEvent,
              "( ((pDevice)->pKSTR)->pRollerEvent == NULL ) || ( ((pDevice)->pKSTR)->pRollerEvent == pHWEvent )");
          break;
        case QD_EVENT_KEYBOARD_STATUS:
          KESTREL_FILL_SLOT(
              pInfo->pStatusEvent, pHWEvent,
              "( ((pDevice)->pKSTR)->pStatusEvent == NULL ) || ( ((pDevice)->pKSTR)->pStatusEvent == pHWEvent )");
          break;
        default:
          DebugTrace(DEBUG_FLAG_MODULE, "%s line: %d Oops Device Type: %08x Event Type: %08x\n", __FILE_NAME__,
                     __LINE__, (unsigned)pDevice->DeviceType, (unsigned)pItem->EventCode);
          ASSERT(FALSE);
          status = QD_INVALID_EVENT;
          break;
      }
    } else if (pDevice->DeviceType == QD_DEVICETYPE_RECEIVER) {
      switch (pItem->EventCode) {
        case QD_EVENT_READ_COMPLETE:
          status = QD_NOT_IMPLEMENTED;
          break;
        case QD_EVENT_RECEIVER_STATUS:
          KESTREL_FILL_SLOT(
              pInfo->pStatusEvent, pHWEvent,
              "( ((pDevice)->pKSTR)->pStatusEvent == NULL ) || ( ((pDevice)->pKSTR)->pStatusEvent == pHWEvent )");
          break;
        default:
          DebugTrace(DEBUG_FLAG_MODULE, "KestrelRegisterEvent - Event:%d NOT SUPPORTED.\n", (int)pItem->EventCode);
          ASSERT(FALSE);
          status = QD_INVALID_EVENT;
          break;
      }
    }
  }

  if (status == QD_SUCCESS && pInfo->hNotificationThread == NULL && KestrelAnySlotSet(pInfo)) {
    ASSERT_TEXT(pInfo->hStopThreadEvent == NULL, "KSTRDEVINFO( pDevice )->hStopThreadEvent == NULL");
    status = KestrelStartNotificationThread(pDevice);
  }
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
  ASSERT_TEXT(g_pGbl != NULL && g_pGbl->ulProcessType != PROCESS_CLIENT, "g_pGbl->ulProcessType != PROCESS_CLIENT");
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);

  QDSTATUS status = QD_MORE_PROCESSING_REQUIRED;
  bool bEmptied = true;
  // The slot is emptied whatever registration it holds: the host passes the
  // withdrawal of the registration it knows the device has.
  switch (pEvent->EventCode) {
    case QD_EVENT_READ_COMPLETE:
      status = QD_SUCCESS;
      bEmptied = false;
      break;
    case QD_EVENT_KEYBOARD_KEY:
      AtomicStore(pInfo->pKeyEvent, (tHWEvent*)NULL);
      break;
    case QD_EVENT_KEYBOARD_WHEEL:
      AtomicStore(pInfo->pRollerEvent, (tHWEvent*)NULL);
      break;
    case QD_EVENT_KEYBOARD_STATUS:
      ASSERT(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD);
      AtomicStore(pInfo->pStatusEvent, (tHWEvent*)NULL);
      break;
    case QD_EVENT_RECEIVER_STATUS:
      ASSERT(pDevice->DeviceType == QD_DEVICETYPE_RECEIVER);
      AtomicStore(pInfo->pStatusEvent, (tHWEvent*)NULL);
      break;
    default:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelUnregisterEvent - Event:%d NOT SUPPORTED.\n", (int)pEvent->EventCode);
      status = QD_DEVICE_NOT_CAPABLE;
      bEmptied = false;
      break;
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
  if (pDevice == NULL || pEventA == NULL || pEventB == NULL) {
    ASSERT(pDevice != NULL && pEventA != NULL && pEventB != NULL);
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
  if (pDevice == NULL || KSTRDEVINFO(pDevice) == NULL) {
    ASSERT(pDevice != NULL && KSTRDEVINFO(pDevice) != NULL);
    return TRUE;
  }
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  // The PS/2 thread must not find this record through pPS2Device once it is gone.
  PS2KbdForgetDevice(pDevice);
  KestrelStopNotificationThread(pDevice);
  pInfo->hNotificationThread = NULL;
  if (pInfo->pPreparsedData != NULL && g_pDevMgrApi != NULL && g_pDevMgrApi->pHidD_FreePreparsedData != NULL) {
    g_pDevMgrApi->pHidD_FreePreparsedData(pInfo->pPreparsedData);
    pInfo->pPreparsedData = NULL;
  }
  if (pInfo->hDevice != INVALID_HANDLE_VALUE) {
    CleanUpHandle(&pInfo->hDevice);
    pInfo->hDevice = INVALID_HANDLE_VALUE;
  }
  return TRUE;
}
