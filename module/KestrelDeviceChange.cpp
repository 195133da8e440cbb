// The full USB scan: every USB device of the module loses its mark, the receiver
// and keyboard filter interfaces mark what is still there (and make what is new),
// the unmarked are removed, and the HID collections are looked at while a keyboard
// lacks its collection data; then the host hears that the scan is over.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "KestrelGuids.h"
#include "ListMgr.h"
#include "SynchMgr.h"
#include "WndMgr.h"

static bool KestrelIsOwnUsbDevice(const tDevice* pDevice) {
  return KestrelIsOwnDevice(pDevice) && pDevice->BusType != QD_PS2;
}

static void KestrelClearUsbMark(tDevice* pDevice, PVOID) {
  if (KestrelIsOwnUsbDevice(pDevice)) AtomicStore(pDevice->bActive, FALSE);
}

static void KestrelClearUsbMarks(void) {
  if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return;
  tKestrelDeviceWalk walk = {};
  walk.Visit = KestrelClearUsbMark;
  KestrelCollectDevices(&walk, QD_INVALID_POS, NULL, 0);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
}

static void KestrelNoteMissingPPData(tDevice* pDevice, PVOID pContext) {
  if (KestrelIsOwnUsbDevice(pDevice) && AtomicLoad(pDevice->bActive) && pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD &&
      pDevice->BusType == QD_USB && AtomicLoad(KSTRDEVINFO(pDevice)->pPreparsedData) == NULL)
    *(BOOL*)pContext = TRUE;
}

static BOOL KestrelIsUnmarkedUsbDevice(tDevice* pDevice, PVOID) {
  return KestrelIsOwnUsbDevice(pDevice) && !AtomicLoad(pDevice->bActive);
}

// Collects, in list order, up to a batch of the unmarked devices, and notes whether
// a marked USB keyboard still lacks its collection data.
static ULONG KestrelCollectUnmarked(tDevice** ppRemove, BOOL* pbMissingPPData) {
  *pbMissingPPData = FALSE;
  if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return 0;
  tKestrelDeviceWalk walk = {};
  walk.Visit = KestrelNoteMissingPPData;
  walk.Matches = KestrelIsUnmarkedUsbDevice;
  walk.pContext = pbMissingPPData;
  ULONG ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, ppRemove, KESTREL_DEVICE_BATCH_MAX);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

static void KestrelScanPass(void) {
  KestrelClearUsbMarks();
  AtomicStore(g_pKSMain->bMissingPPData, TRUE);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - About to enumerate Quintel HIDUSB devices.\n");
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KEYBOARD, HIDKbdProcessUSBDevice, NULL);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - About to enumerate Quintel USB Filter devices.\n");
  WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, HIDKbdProcessUSBFilter, NULL);

  tDevice* removeList[KESTREL_DEVICE_BATCH_MAX];
  BOOL bMissing = FALSE;
  ULONG ulCount = KestrelCollectUnmarked(removeList, &bMissing);
  for (ULONG i = 0; i < ulCount; ++i) {
    BOOL bStatus = g_pDevMgrApi->DeviceRemove != NULL &&
                   g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
    ASSERT(bStatus);
  }

  AtomicStore(g_pKSMain->bMissingPPData, bMissing);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - bMissingPPData:%d.\n", (int)bMissing);
  if (bMissing) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Looking for HID keyboard Preparsed Data.\n");
    WndEnumerateInterfaces(&g_pKSMain->HidClassGuid, HIDKbdProcessHID, NULL);
  }
  if (g_pDevMgrApi->DeviceScanComplete != NULL) g_pDevMgrApi->DeviceScanComplete();
}

void KestrelOnDeviceChange(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Entry.\n");
  // A scan asked for from inside this thread's own scan (a host callback) would
  // clear the marks the outer one is setting: the outer one runs again instead.
  if (KestrelScanRunsOnThisThread()) {
    AtomicStore(g_pKSMain->bScanAgain, TRUE);
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - A scan runs on this thread: it runs once more.\n");
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Exit.\n");
    return;
  }
  KestrelScanGateEnter();
  AtomicStore(g_pKSMain->dwScanThread, GetCurrentThreadId());
  do {
    AtomicStore(g_pKSMain->bScanAgain, FALSE);
    // The host asked for the drivers to be let go: nothing is opened, and nothing
    // that cannot answer now is taken for gone. Connect scans instead.
    if (AtomicLoad(g_pKSMain->bDisconnected)) {
      AtomicStore(g_pKSMain->bScanAtConnect, TRUE);
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Disconnected: the scan waits for the connect.\n");
      break;
    }
    KestrelScanPass();
  } while (AtomicLoad(g_pKSMain->bScanAgain));
  AtomicStore(g_pKSMain->dwScanThread, (DWORD)0);
  KestrelScanGateLeave();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnDeviceChange - Exit.\n");
}

bool KestrelScanRunsOnThisThread(void) {
  return g_pKSMain != NULL && AtomicLoad(g_pKSMain->dwScanThread) == GetCurrentThreadId();
}

// Without the loader's entry (the module's objects linked into a test program)
// there is no gate; nothing there scans from two threads.
void KestrelScanGateEnter(void) {
  if (g_pKSMain == NULL || g_pKSMain->hScanMutex == NULL) return;
  DWORD dwWait = WaitForSingleObject(g_pKSMain->hScanMutex, INFINITE);
  ASSERT(dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED);
}

void KestrelScanGateLeave(void) {
  if (g_pKSMain == NULL || g_pKSMain->hScanMutex == NULL) return;
  ReleaseMutex(g_pKSMain->hScanMutex);
}
