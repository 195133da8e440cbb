// Key and roller events to their registrations, and whatever nobody consumed to the
// system through the host's device-control entry.
#include <cstring>

#include "Debug.h"
#include "KestrelCore.h"
#include "KestrelModule.h"

QDSTATUS KestrelOnKey(tDevice* pDevice, ULONG ulEventData) {
  tKSTRDEVINFO* pInfo = pDevice != NULL ? KSTRDEVINFO(pDevice) : NULL;
  // The registration slots change under a client's (un)registration on a host thread.
  tHWEvent* pKeyEvent = pInfo != NULL ? AtomicLoad(pInfo->pKeyEvent) : NULL;
  if (pKeyEvent == NULL) return QD_MORE_PROCESSING_REQUIRED;
  return g_pDevMgrApi->DeviceDispatchEvent(pDevice, pKeyEvent, ulEventData, NULL, 0);
}

void KestrelOnRoller(tDevice* pDevice, SHORT sDelta) {
  if (pDevice != NULL) {
    ASSERT(pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD);
    tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
    tHWEvent* pRollerEvent = pInfo != NULL ? AtomicLoad(pInfo->pRollerEvent) : NULL;
    if (pRollerEvent != NULL &&
        g_pDevMgrApi->DeviceDispatchEvent(pDevice, pRollerEvent, (ULONG)(USHORT)sDelta << 16, NULL, 0) == QD_SUCCESS)
      return;
  }
  KestrelForwardToSystem((LONG)sDelta);
}

// The host answers for the system; a refusal is reported, and the input is lost
// either way, so nothing else is done about it.
static QDSTATUS KestrelSendInput(tSendInputRequest* pRequest) {
  tDeviceControlEntry pDeviceControl = g_pMainShare != NULL ? g_pMainShare->pDeviceControl : NULL;
  if (!VERIFY(pDeviceControl != NULL)) return QD_DLL_OR_FUNCTION_NOT_FOUND;
  QDSTATUS status = pDeviceControl(KESTREL_SEND_INPUT_DEVICE_ID, QD_SEND_INPUT, pRequest);
  ASSERT(QD_SUCCESS == status);
  return status;
}

void KestrelForwardToSystem(ULONG ulForwardCode, BOOL bKeyDown) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelForwardToSystem - (0x%X,%d) - Entry.\n", (unsigned)ulForwardCode,
             (int)bKeyDown);
  if (ulForwardCode != 0) {
    tSendInputRequest request;
    memset(&request, 0, sizeof(request));
    request.ulSize = KESTREL_SEND_INPUT_SIZE;
    request.ulType = KESTREL_INPUT_KEYBOARD;
    USHORT usValue = (USHORT)(ulForwardCode & 0xFFFFu);
    if (ulForwardCode & KESTREL_FORWARD_SCAN_CODE) {
      request.ki.wScan = usValue;
      request.ki.dwFlags = KESTREL_KEY_FLAG_SCANCODE;
    } else if (ulForwardCode & KESTREL_FORWARD_UNICODE) {
      request.ki.wScan = usValue;
      request.ki.dwFlags = KESTREL_KEY_FLAG_UNICODE;
    } else {
      request.ki.wVk = usValue;
    }
    if (ulForwardCode & KESTREL_FORWARD_EXTENDED) request.ki.dwFlags |= KESTREL_KEY_FLAG_EXTENDED;
    if (!bKeyDown) request.ki.dwFlags |= KESTREL_KEY_FLAG_UP;
    QDSTATUS status = KestrelSendInput(&request);
    DebugTrace(DEBUG_FLAG_ERROR, "KestrelForwardToSystem - QD_SEND_INPUT - Status:%08X Flags:%08X Vk:%04X Scan:%04X.\n",
               (unsigned)status, (unsigned)request.ki.dwFlags, (unsigned)request.ki.wVk, (unsigned)request.ki.wScan);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelForwardToSystem - Exit.\n");
}

void KestrelForwardToSystem(LONG lDelta) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelForwardToSystem - (0x%X,%d) - Entry.\n", (unsigned)lDelta, (int)lDelta);
  tSendInputRequest request;
  memset(&request, 0, sizeof(request));
  request.ulSize = KESTREL_SEND_INPUT_SIZE;
  request.ulType = KESTREL_INPUT_MOUSE;
  // The product wraps as the system's 32-bit field would.
  request.mi.mouseData = (LONG)((ULONG)lDelta * (ULONG)KESTREL_WHEEL_STEP);
  request.mi.dwFlags = KESTREL_MOUSE_FLAG_WHEEL;
  QDSTATUS status = KestrelSendInput(&request);
  DebugTrace(DEBUG_FLAG_ERROR, "KestrelForwardToSystem - QD_SEND_INPUT - Status:%08X Flags:%08X dwMouseData%08X.\n",
             (unsigned)status, (unsigned)request.mi.dwFlags, (unsigned)request.mi.mouseData);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelForwardToSystem - Exit.\n");
}
