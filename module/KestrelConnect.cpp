// Disconnect stops the device threads and closes the driver handles; connect
// reopens the drivers and restarts exactly the threads that disconnect stopped.
#include "Debug.h"
#include "KestrelAtomic.h"
#include "KestrelLockIds.h"
#include "ListMgr.h"
#include "SynchMgr.h"
#include "WndMgr.h"
#include "Kestrel.h"
#include "KestrelThreads.h"
#include "PS2Kbd.h"

BOOL WINAPI KestrelConnectDriverCallback(tDevice* pDevice) {
  if (pDevice == NULL || !KestrelIsOwnDevice(pDevice) || pDevice->BusType == QD_PS2) return TRUE;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (pInfo->hDevice != INVALID_HANDLE_VALUE) return TRUE;
  ASSERT_TEXT(KSTRDEVINFO(pDevice)->hHandleChangeNotif == NULL, "KSTRDEVINFO( pDevice )->hHandleChangeNotif == NULL");
  pInfo->hDevice = CreateFileA(pInfo->sDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  // A receiver's handle must be closed before its device goes: ask to be told.
  if (pInfo->hDevice != INVALID_HANDLE_VALUE && pDevice->DeviceType != QD_DEVICETYPE_KEYBOARD)
    pInfo->hHandleChangeNotif = WndRegisterHandleChangeNotifications(g_pKSMain->hMainWindow, pInfo->hDevice);
  return TRUE;
}

BOOL WINAPI KestrelConnectThreadCallback(tDevice* pDevice) {
  if (pDevice == NULL || !KestrelIsOwnDevice(pDevice)) return TRUE;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  // Only the threads that disconnect stopped come back; a device nobody registered
  // for keeps having none.
  if (pInfo->hDevice == INVALID_HANDLE_VALUE || !NotificationThreadIsStoppedByDisconnect(pInfo->hNotificationThread))
    return TRUE;
  KestrelStartNotificationThread(pDevice);
  return TRUE;
}

BOOL KestrelConnect(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelConnect - Entry.\n");
  if (!VERIFY(g_pKSMain != NULL)) return FALSE;
  PS2KbdQueueStart();
  // No scan meets the reopening: one that was asked for meanwhile runs after it.
  KestrelScanGateEnter();
  AtomicStore(g_pKSMain->bDisconnected, FALSE);
  BOOL bScan = AtomicLoad(g_pKSMain->bScanAtConnect);
  AtomicStore(g_pKSMain->bScanAtConnect, FALSE);
  if (VERIFY(g_pDevMgrApi != NULL && g_pDevMgrApi->DeviceForEach != NULL)) {
    // Every driver is open before any thread starts.
    g_pDevMgrApi->DeviceForEach(KestrelConnectDriverCallback, NULL, 0, UMD_KESTREL);
    g_pDevMgrApi->DeviceForEach(KestrelConnectThreadCallback, NULL, 0, UMD_KESTREL);
  }
  KestrelScanGateLeave();
  if (bScan) KestrelOnDeviceChange();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelConnect - Exit %d.\n", 1);
  return TRUE;
}

// Pins, in list order, up to a batch of the module's devices whose notification
// thread runs. They are worked on after leaving the device-list region: a thread may
// need the list to end (the keyboard thread looks its device up through the host).
static void KestrelTraceThreadToStop(tDevice* pDevice, PVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDisconnect - Device %08X Thread to be stopped.\n", (ULONG)pDevice->DUID);
}

static BOOL KestrelPinRunningThread(tDevice* pDevice, PVOID) {
  if (!NotificationThreadIsRunning(KSTRDEVINFO(pDevice)->hNotificationThread)) return FALSE;
  // A device whose removal is pending is the removal's: its cleanup stops the thread.
  return AcquireRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pDevice);
}

static ULONG KestrelCollectRunningThreads(tDevice** ppPinned, bool bTrace) {
  BOOL bEntered = g_pGbl != NULL && CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL);
  if (!VERIFY(bEntered)) return 0;
  tKestrelDeviceWalk walk = {};
  if (bTrace) walk.Visit = KestrelTraceThreadToStop;
  walk.Matches = KestrelPinRunningThread;
  ULONG ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, ppPinned, KESTREL_DEVICE_BATCH_MAX);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

void KestrelStopDeviceAndDriver(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  pInfo->bFLockStateSet = FALSE;
  KestrelStopNotificationThread(pDevice);
  // The mark that connect restarts this thread.
  pInfo->hNotificationThread = INVALID_HANDLE_VALUE;
  WndUnregisterDeviceChangeNotifications(pInfo->hHandleChangeNotif);
  pInfo->hHandleChangeNotif = NULL;
  CleanUpDriverHandle(&pInfo->hDevice);
}

static void KestrelStopPinnedDevice(tDevice* pDevice) {
  KestrelStopDeviceAndDriver(pDevice);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDisconnect - Thread Stopped.\n");
  ReleaseRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pDevice);
}

void KestrelStopDeviceThreads(bool bTrace) {
  tDevice* pinned[KESTREL_DEVICE_BATCH_MAX];
  ULONG ulCount;
  // A stopped thread no longer counts as running, so each further pass finds fewer.
  do {
    ulCount = KestrelCollectRunningThreads(pinned, bTrace);
    for (ULONG i = 0; i < ulCount; ++i) KestrelStopPinnedDevice(pinned[i]);
  } while (ulCount == KESTREL_DEVICE_BATCH_MAX);
}

BOOL KestrelDisconnect(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDisconnect - Entry.\n");
  if (!VERIFY(g_pKSMain != NULL)) return FALSE;
  // A running scan ends first; none starts until the connect.
  KestrelScanGateEnter();
  AtomicStore(g_pKSMain->bDisconnected, TRUE);
  KestrelScanGateLeave();
  KestrelDriverUseClose("KestrelDisconnect");
  KestrelStopDeviceThreads(true);
  KestrelDriverUseReopen();
  PS2KbdStop();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelDisconnect - Exit %d.\n", 1);
  return TRUE;
}
