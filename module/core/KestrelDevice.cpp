// A new device record: its creation by the host and the initial values of its
// extension.
#include <cstring>

#include "Debug.h"
#include "KestrelCore.h"
#include "SynchMgr.h"

tDevice* KestrelDeviceCreate(ULONG ulLockId, ULONG ulDeviceType, ULONG ulBusType, HANDLE* phDriver) {
  tDevice* pDevice =
      g_pDevMgrApi->DeviceCreate != NULL
          ? g_pDevMgrApi->DeviceCreate(ulLockId, ulDeviceType, UMD_KESTREL, 0, 0, ulBusType, KSTRDEVINFO_SIZE)
          : NULL;
  if (pDevice != NULL) {
    KestrelDeviceInit(pDevice);
  } else if (phDriver != NULL) {
    CleanUpDriverHandle(phDriver);
  }
  return pDevice;
}

void KestrelDeviceInit(tDevice* pDevice) {
  if (!VERIFY(pDevice)) return;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (!VERIFY_TEXT(pInfo, "KSTRDEVINFO( pDevice )")) return;
  pInfo->hDevice = INVALID_HANDLE_VALUE;
  pInfo->sDevicePath[0] = '\0';
  pInfo->sDeviceName[0] = '\0';
  pInfo->hHandleChangeNotif = NULL;
  pInfo->ulDeviceID = 0;
  pInfo->ulSubDeviceID = 0;
  pInfo->ulPID = 0;
  memset(pInfo->ulKeySlot, 0, sizeof(pInfo->ulKeySlot));
  memset(pInfo->ulKeySlotResult, 0, sizeof(pInfo->ulKeySlotResult));
  pInfo->ulKeyMap = 0;
  memset(pInfo->LastReceiverEvent, 0xAA, sizeof(pInfo->LastReceiverEvent));
  pInfo->pKeyEvent = NULL;
  pInfo->pRollerEvent = NULL;
  pInfo->pStatusEvent = NULL;
  pInfo->hDeviceStatusChangeEvent = ~0ull;
  pInfo->hNotificationThread = NULL;
  pInfo->hStopThreadEvent = NULL;
  pInfo->bLockState = FALSE;
  pInfo->bLockRequest = FALSE;
  pInfo->bFLockStateSet = FALSE;
  pInfo->pPreparsedData = NULL;
  // ucReportID, ulReportLength and DeviceNode keep what the host put there.
  KestrelDeviceKeysChanged();
}

// Starts at 1: a remembered lookup of generation 0 is an empty one.
static LONG s_lDeviceKeysGeneration = 1;

void KestrelDeviceKeysChanged(void) { InterlockedIncrement(&s_lDeviceKeysGeneration); }

ULONG KestrelDeviceKeysGeneration(void) { return (ULONG)AtomicLoad(s_lDeviceKeysGeneration); }

void KestrelDeviceSetNodes(tKSTRDEVINFO* pInfo, const ULONG* pNodes) {
  for (size_t i = 0; i < sizeof(pInfo->DeviceNode) / sizeof(pInfo->DeviceNode[0]); ++i)
    AtomicStore(pInfo->DeviceNode[i], AtomicLoad(pNodes[i]));
  KestrelDeviceKeysChanged();
}
