// The device-control handlers that set or read a state of the hardware: the
// receiver lock, the F-Lock state (set on a keyboard or a receiver, read from a
// keyboard), and the time stamp that only PS/2 devices keep.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "KestrelCore.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelReceiver.h"
#include "PS2Kbd.h"

// A USB keyboard without receiver carries either form of "no parent".
static bool KestrelHasNoReceiver(const tDevice* pKeyboard) {
  return pKeyboard->ParentDUID == KESTREL_NO_PARENT_DUID || pKeyboard->ParentDUID == KESTREL_NO_RECEIVER_DUID;
}

// One command block with a value byte, to a driver that takes it: TRUE when it
// answered in time; the answer is in place.
static BOOL KestrelCommandRequest(const tDevice* pDevice, ULONG ulIoControlCode, USHORT usCommand, BYTE ucValue,
                                  tReceiverParam* pParam) {
  *pParam = {};
  pParam->Length = RCV_LENGTH_SHORT;
  pParam->Request = usCommand;
  pParam->DeviceIndex = 0;
  pParam->Data[0] = ucValue;
  const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (!VERIFY(pInfo != NULL)) return FALSE;
  return KestrelDeviceIoControl(pInfo->hDevice, ulIoControlCode, pParam, sizeof(*pParam));
}

QDSTATUS KestrelSetReceiverLockState(tDevice* pReceiver, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSetReceiverLockState - Entry.\n");
  *pcbReturned = 0;
  ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
  QDSTATUS status = QD_SUCCESS;
  ULONG ulRequest = pBuffer->ulValue;
  if (pReceiver->DeviceType != QD_DEVICETYPE_RECEIVER) {
    // Only a receiver has a lock: on a keyboard the command would go to the
    // keyboard filter, whose code for it is the filter's key read.
    status = QD_DEVICE_NOT_CAPABLE;
  } else if (ulRequest != KESTREL_RECEIVER_LOCK && ulRequest != KESTREL_RECEIVER_UNLOCK) {
    ASSERT(ulRequest == KESTREL_RECEIVER_LOCK || ulRequest == KESTREL_RECEIVER_UNLOCK);
    status = QD_INVALID_PARAMETER;
  } else if (pReceiver->BusType == QD_USB) {
    tReceiverParam param;
    BYTE ucLocked = ulRequest == KESTREL_RECEIVER_LOCK ? 1 : 0;
    status = KestrelCommandRequest(pReceiver, RCV_IOCTL_SET_RECEIVER, RCV_REQUEST_RECEIVER_LOCK, ucLocked, &param)
                 ? QD_SUCCESS
                 : QD_IOCONTROL_ERROR;
  } else if (pReceiver->BusType == QD_PS2) {
    status = PS2KbdSetReceiverLock(ulRequest);
  } else {
    ASSERT(pReceiver->BusType == QD_USB || pReceiver->BusType == QD_PS2);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSetReceiverLockState - Exit - %08X.\n", status);
  return status;
}

static QDSTATUS KestrelSetUsbFLockState(tDevice* pDevice, ULONG ulState) {
  if (pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD) {
    // No data stage: the address names a zero that the driver need not read.
    ULONG ulNoData = 0;
    tKbdVendorRequest request = {};
    request.bmRequestType = KBDFLT_VENDOR_REQUEST_TYPE;
    request.bRequest = KBDFLT_VENDOR_REQUEST_FLOCK;
    request.wValue = KBDFLT_VENDOR_VALUE_FLOCK;
    request.wIndex = ulState != 0 ? 1 : 0;
    request.wLength = 0;
    request.DataAddress = (ULONGLONG)(ULONG_PTR)&ulNoData;
    const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
    if (!VERIFY(pInfo != NULL)) return QD_IOCONTROL_ERROR;
    BOOL bSent = KestrelDeviceIoControl(pInfo->hDevice, KBDFLT_IOCTL_VENDOR_REQUEST, &request, sizeof(request));
    return bSent ? QD_SUCCESS : QD_IOCONTROL_ERROR;
  }
  if (pDevice->DeviceType == QD_DEVICETYPE_RECEIVER) {
    tReceiverParam param;
    BOOL bSent = KestrelCommandRequest(pDevice, RCV_IOCTL_KEY_AND_FLOCK, RCV_REQUEST_FLOCK, (BYTE)ulState, &param);
    ASSERT(bSent);
    return bSent ? QD_SUCCESS : QD_IOCONTROL_ERROR;
  }
  return QD_DEVICE_NOT_CAPABLE;
}

QDSTATUS KestrelSetFLockState(tDevice* pDevice, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  ULONG ulState = pBuffer->ulValue;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSetFLockState - Entry (0x%X FLock:%d).\n", (ULONG)pDevice->DUID, (int)ulState);
  *pcbReturned = 0;
  QDSTATUS status = QD_INTERNAL_ERROR;
  if (pDevice->BusType == QD_USB) {
    status = KestrelSetUsbFLockState(pDevice, ulState);
    // From now on the receiver's F-Lock reports reach the key client, whatever
    // became of this request.
    if (KSTRDEVINFO(pDevice) != NULL) AtomicStore(KSTRDEVINFO(pDevice)->bFLockStateSet, TRUE);
  } else if (pDevice->BusType == QD_PS2) {
    status = PS2KbdSetFLockState(pDevice, ulState);
  } else {
    ASSERT(pDevice->BusType == QD_USB || pDevice->BusType == QD_PS2);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSetFLockState - Exit %X.\n", status);
  return status;
}

QDSTATUS KestrelGetKbdFLockState(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  QDSTATUS status = QD_IOCONTROL_ERROR;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelGetKbdFLockState - Entry.\n");
  *pcbReturned = 0;
  ASSERT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD);
  if (pKeyboard->BusType == QD_PS2) {
    status = QD_SEQUENCE_ERROR;
  } else if (pKeyboard->BusType == QD_USB) {
    tReceiverParam param;
    if (KestrelHasNoReceiver(pKeyboard)) {
      status = QD_SEQUENCE_ERROR;
    } else if (KestrelCommandRequest(pKeyboard, KBDFLT_IOCTL_READ, KBDFLT_REQUEST_GET_FLOCK, 0, &param)) {
      pBuffer->ulValue = param.FLock.State != 0 ? 1 : 0;
      status = QD_SUCCESS;
    }
  } else {
    ASSERT(pKeyboard->BusType == QD_USB || pKeyboard->BusType == QD_PS2);
    status = QD_INTERNAL_ERROR;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelGetKbdFLockState - Exit %X.\n", status);
  return status;
}

QDSTATUS KestrelGetTimeStamp(tDevice* pDevice, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  (void)pcbReturned;
  if (KSTRDEVINFO(pDevice) == NULL) DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelGetTimeStamp - NULL == pDevInfo\n");
  // Only the PS/2 driver keeps a time stamp; others get no answer.
  if (pDevice->BusType != QD_PS2) return QD_SUCCESS;
  ULONGLONG ullStamp = 0;
  BOOL bSuccess = PS2KbdGetTimeStamp(&ullStamp);
  if (!bSuccess) {
    DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelGetTimeStamp - FALSE == bSuccess\n");
    // Offsets 8 and 16 were not written: the client must not take them for an answer.
    return QD_IOCONTROL_ERROR;
  }
  pBuffer->ullTimeStamp = ullStamp;
  pBuffer->DUID = pDevice->DUID;
  return QD_SUCCESS;
}
