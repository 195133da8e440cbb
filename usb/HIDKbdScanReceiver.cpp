// The sub-device scan of a receiver: ask which keyboard is paired with it and keep
// one keyboard record in step with the answer; register the receiver's status
// callback once.
#include <atomic>
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "KestrelReceiver.h"
#include "SynchMgr.h"
#include "WndKeys.h"

namespace {

constexpr ULONGLONG kNotRegistered = ~0ull;

void HIDKbdPrepare(tReceiverParam* pParam, USHORT usRequest, USHORT usDeviceIndex) {
  memset(pParam, 0, sizeof(*pParam));
  pParam->Request = usRequest;
  pParam->DeviceIndex = usDeviceIndex;
}

// The receiver's paired keyboard as the driver names it: its device index and
// sub-device id, 0 when nothing is paired or the driver does not say. Both are
// stored only once known: the keyboard's queries, the filter's keyboard lookup and
// the channel-0 re-tell read them while the driver is asked, and a zero in the
// meantime would make them miss a keyboard that was paired all along.
ULONG HIDKbdReadPairing(tDevice* pReceiver) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  HANDLE hReceiver = AtomicLoad(pInfo->hDevice);
  tReceiverParam param;

  HIDKbdPrepare(&param, RCV_REQUEST_GET_VID_PID, 0);
  if (HIDKbdReceiverRequest(hReceiver, RCV_IOCTL_QUERY_RECEIVER, &param)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - VID %04X PID %04X.\n", (unsigned)param.GetVidPid.Vid,
               (unsigned)param.GetVidPid.Pid);
    ASSERT_TEXT(pInfo->ulPID == param.GetVidPid.Pid, "KSTRDEVINFO( pReceiver )->ulPID == param.GetVidPid.Pid");
  } else {
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - Unable to read VID PID.\n");
  }

  ULONG ulDeviceID = 0;
  HIDKbdPrepare(&param, RCV_REQUEST_GET_DEVICE_ID, 0);
  if (HIDKbdReceiverRequest(hReceiver, RCV_IOCTL_QUERY_DEVICE, &param)) {
    ulDeviceID = param.GetDeviceId.DeviceIndex;
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - DeviceID : %04X.\n", ulDeviceID);
  } else {
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - Unable to get the device ID.\n");
  }

  ULONG ulSubDeviceID = 0;
  if (ulDeviceID != 0) {
    HIDKbdPrepare(&param, RCV_REQUEST_GET_SUB_DEVICE_ID, (USHORT)ulDeviceID);
    if (HIDKbdReceiverRequest(hReceiver, RCV_IOCTL_QUERY_DEVICE, &param)) {
      ulSubDeviceID = param.GetSubDeviceId.SubDeviceId;
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - SubDeviceID : d%d, 0x%04X.\n", (int)ulSubDeviceID,
                 (unsigned)ulSubDeviceID);
    }
  }
  AtomicStore(pInfo->ulDeviceID, ulDeviceID);
  AtomicStore(pInfo->ulSubDeviceID, ulSubDeviceID);
  return ulSubDeviceID;
}

// A new keyboard record of the receiver, locked under LOCK_HIDKbdScanReceiver, or
// NULL. The caller fills what it moves over before the model and the parent.
tDevice* HIDKbdCreateKeyboard(void) {
  tDevice* pKeyboard = KestrelDeviceCreate(LOCK_HIDKbdScanReceiver, QD_DEVICETYPE_KEYBOARD, QD_USB, NULL);
  ASSERT_AT("HIDKbdScanReceiver", pKeyboard != NULL);
  return pKeyboard;
}

void HIDKbdSetModelAndParent(tDevice* pKeyboard, const tProductRow* pInfo, const tDevice* pReceiver) {
  g_pDevMgrApi->DeviceSetInfo(pKeyboard, pInfo);
  g_pDevMgrApi->DeviceSetParent(UMD_KESTREL, pKeyboard, pReceiver->DUID, 1);
}

// The handle, paths, HID data and device nodes go to the new record alone, so that
// the removal of the old one closes and frees nothing that the new one uses.
void HIDKbdMoveKeyboard(tKSTRDEVINFO* pTo, tKSTRDEVINFO* pFrom) {
  // In one step: the old record's keyboard thread may close the handle of a
  // keyboard that went away at the same time (HIDKbdTakeHandle).
  AtomicStore(pTo->hDevice, std::atomic_ref<HANDLE>(pFrom->hDevice).exchange(INVALID_HANDLE_VALUE));
  pTo->hDeviceStatusChangeEvent = pFrom->hDeviceStatusChangeEvent;
  pFrom->hDeviceStatusChangeEvent = kNotRegistered;
  memcpy(pTo->sDevicePath, pFrom->sDevicePath, sizeof(pTo->sDevicePath));
  pTo->sDevicePath[sizeof(pTo->sDevicePath) - 1] = '\0';
  pFrom->sDevicePath[0] = '\0';
  memcpy(pTo->sDeviceName, pFrom->sDeviceName, sizeof(pTo->sDeviceName));
  pTo->sDeviceName[sizeof(pTo->sDeviceName) - 1] = '\0';
  pFrom->sDeviceName[0] = '\0';
  AtomicStore(pTo->pPreparsedData, AtomicLoad(pFrom->pPreparsedData));
  AtomicStore(pFrom->pPreparsedData, (PVOID)NULL);
  pTo->ucReportID = pFrom->ucReportID;
  pTo->ulReportLength = pFrom->ulReportLength;
  KestrelDeviceSetNodes(pTo, pFrom->DeviceNode);
}

// 7c: a record of the new model takes the old one's place. Returns the new record
// (locked) or NULL; the old record is released and removed either way.
tDevice* HIDKbdSwitchModel(tDevice* pOld, const tProductRow* pInfo, const tDevice* pReceiver, BOOL* pbShowState) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - SWITCHING Model '%s' 0x%08X->0x%08X.\n", DebugDeviceName(pOld),
             (unsigned)AtomicLoad(pOld->Model), (unsigned)pInfo->ulDeviceModel);
  *pbShowState = AtomicLoad(pOld->bVisible);
  tDevice* pNew = HIDKbdCreateKeyboard();
  if (pNew != NULL) {
    HIDKbdMoveKeyboard(KSTRDEVINFO(pNew), KSTRDEVINFO(pOld));
    HIDKbdSetModelAndParent(pNew, pInfo, pReceiver);
    // A record holding the filter's open handle is one the filter scan has
    // adopted already: shown at once, as the same pairing is without that scan.
    if (AtomicLoad(KSTRDEVINFO(pNew)->hDevice) != INVALID_HANDLE_VALUE) *pbShowState = TRUE;
  }
  ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, pOld);
  g_pDevMgrApi->DeviceRemove(UMD_KESTREL, pOld, QD_REMOVE_REPLACED);
  return pNew;
}

// 7d: the same model as before.
BOOL HIDKbdKeepModel(const tDevice* pKeyboard, const tProductRow* pInfo) {
  const tKSTRDEVINFO* pInfoKstr = KSTRDEVINFO(pKeyboard);
  BOOL bVisible = AtomicLoad(pKeyboard->bVisible);
  if (!bVisible) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdScanReceiver - INVISIBLE Model '%s'- DUID %08X .\n", DebugDeviceName(pKeyboard),
               (ULONG)pKeyboard->DUID);
    ASSERT_TEXT(AtomicLoad(pInfoKstr->hDevice) == INVALID_HANDLE_VALUE,
                "KSTRDEVINFO( pKeyboard )->hDevice == INVALID_HANDLE_VALUE");
    ASSERT_TEXT(pInfoKstr->sDevicePath[0] == '\0', "*KSTRDEVINFO( pKeyboard )->sDevicePath == CHAR( 0 )");
  } else {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdScanReceiver - VISIBLE Model '%s' - DUID %08X.\n", DebugDeviceName(pKeyboard),
               (ULONG)pKeyboard->DUID);
    ASSERT_TEXT(AtomicLoad(pKeyboard->Model) == pInfo->ulDeviceModel, "pKeyboard->Model == pInfo->Model");
    ASSERT_TEXT(AtomicLoad(pInfoKstr->hDevice) != INVALID_HANDLE_VALUE,
                "KSTRDEVINFO( pKeyboard )->hDevice != INVALID_HANDLE_VALUE");
    ASSERT_TEXT(pInfoKstr->sDevicePath[0] != '\0', "*KSTRDEVINFO( pKeyboard )->sDevicePath != CHAR( 0 )");
  }
  return bVisible;
}

void HIDKbdRegisterStatusCallback(tDevice* pReceiver) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  // Two scans of one receiver may run at once (the window thread and the status
  // callback's); the handle is read and written whole.
  if (AtomicLoad(pInfo->hDeviceStatusChangeEvent) != kNotRegistered) return;
  tReceiverStatusRegistration evtReg;
  memset(&evtReg, 0, sizeof(evtReg));
  evtReg.DUID = pReceiver->DUID;
  evtReg.EventCode = QD_EVENT_RECEIVER_STATUS;
  evtReg.posDevice = pReceiver->posDevice;
  evtReg.ulFlags = RCV_STATUS_REGISTRATION_FLAGS;
  // Without the frame's callback, or a host without the operation, no call is
  // made: the handle stays unset and the next scan tries again.
  evtReg.pCallback = KestrelReceiverStatusCallback();
  if (evtReg.pCallback == NULL) return;
  ASSERT_TEXT(g_pDevMgrApi->DeviceRegisterEvent != NULL, "g_pDevMgrApi->DeviceRegisterEvent");
  if (g_pDevMgrApi->DeviceRegisterEvent == NULL) return;
  ULONGLONG result = 0;
  if (g_pDevMgrApi->DeviceRegisterEvent(pReceiver, &evtReg, &result, 0, 0) == QD_SUCCESS) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdScanReceiver - Status Event:%08X.\n", (ULONG)evtReg.hRegistration);
    AtomicStore(pInfo->hDeviceStatusChangeEvent, evtReg.hRegistration);
  }
  ASSERT_TEXT(AtomicLoad(pInfo->hDeviceStatusChangeEvent) != 0,
              "KSTRDEVINFO( pReceiver )->hDeviceStatusChangeEvent != NULL");
  ASSERT_TEXT(evtReg.Status == QD_SUCCESS, "evtReg.Status == QD_SUCCESS");
}

}  // namespace

BOOL HIDKbdScanReceiver(tDevice* pReceiver) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - Entry.\n");
  if (!VERIFY(pReceiver != NULL && KSTRDEVINFO(pReceiver) != NULL)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - Exit - (bDeviceCreated:%d).\n", FALSE);
    return FALSE;
  }
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  BOOL bDeviceCreated = FALSE;
  ULONG ulSubDeviceID = HIDKbdReadPairing(pReceiver);
  const tProductRow* pInfoRow = NULL;
  if (ulSubDeviceID != 0) {
    pInfoRow = g_pDevMgrApi->DeviceFindInfo(pReceiver, WndCompareModelSubID, ulSubDeviceID, 0);
    if (pInfoRow == NULL) g_pDevMgrApi->DeviceReportUnsupported(4, ulSubDeviceID, 0);
  }

  tDevice* pKeyboard =
      HIDKbdFindSiblingOfType(AtomicLoad(pInfo->DeviceNode[1]), QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdScanReceiver);
  BOOL bShowState = FALSE;
  if (pKeyboard == NULL && pInfoRow != NULL) {
    // 7a: a new hidden keyboard.
    pKeyboard = HIDKbdCreateKeyboard();
    if (pKeyboard != NULL) {
      HIDKbdSetModelAndParent(pKeyboard, pInfoRow, pReceiver);
      KestrelDeviceSetNodes(KSTRDEVINFO(pKeyboard), pInfo->DeviceNode);
      bDeviceCreated = TRUE;
    }
  } else if (pKeyboard != NULL && pInfoRow == NULL) {
    // 7b: nothing paired any more, or nothing the host knows.
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - REMOVING Model '%s'- DUID %08X.\n", DebugDeviceName(pKeyboard),
               (ULONG)pKeyboard->DUID);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, pKeyboard);
    g_pDevMgrApi->DeviceRemove(UMD_KESTREL, pKeyboard, QD_REMOVE_NOT_FOUND);
    pKeyboard = NULL;
  } else if (pKeyboard != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - SubDeviceId d%d -> 0x%08X.\n", (int)ulSubDeviceID,
               (unsigned)pInfoRow->ulDeviceModel);
    if (AtomicLoad(pKeyboard->Model) != pInfoRow->ulDeviceModel)
      pKeyboard = HIDKbdSwitchModel(pKeyboard, pInfoRow, pReceiver, &bShowState);  // 7c
    else
      bShowState = HIDKbdKeepModel(pKeyboard, pInfoRow);  // 7d
  }

  if (pKeyboard != NULL) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdScanReceiver - Finalizing keyboard Init. bShowState:%d.\n", (int)bShowState);
    AtomicStore(pKeyboard->bActive, TRUE);
    if (bShowState) {
      if (DebugFunctionTraceWanted() && DebugEnterFunction("HIDKbdScanReceiver"))
        DebugFunctionTrace("Showing the keyboard device.");
      KestrelDeviceShow(pKeyboard);
    }
  }

  HIDKbdRegisterStatusCallback(pReceiver);

  if (pKeyboard != NULL) {
    if (DebugFunctionTraceWanted() && DebugEnterFunction("HIDKbdScanReceiver"))
      DebugFunctionTrace("Releasing keyboard lock.");
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdScanReceiver, pKeyboard);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdScanReceiver - Exit - (bDeviceCreated:%d).\n", (int)bDeviceCreated);
  return bDeviceCreated;
}
