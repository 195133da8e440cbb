// Shutdown by the host: remove the module's devices and close the hidden window.
#include "Debug.h"
#include "KestrelLockIds.h"
#include "ListMgr.h"
#include "OrkaKstr.h"
#include "SynchMgr.h"
#include "WndMgr.h"
#include "Kestrel.h"
#include "KestrelThreads.h"
#include "PS2Kbd.h"

// Devices whose removal exit has asked for once, refused or not: a host may answer
// TRUE and keep the record, and asking again would never end.
static constexpr ULONG kAskedMax = 1024;

static bool KestrelAskedBefore(const ULONGLONG* pAsked, ULONG ulAsked, ULONGLONG DUID) {
  for (ULONG i = 0; i < ulAsked; ++i)
    if (pAsked[i] == DUID) return true;
  return false;
}

// Collects, in list order, up to a batch of the module's devices under the
// device-list mutex; they are removed after leaving it, because the host's removal
// calls back into the module. Devices asked for before are passed over.
static ULONG KestrelCollectDevicesForExit(tDevice** ppRemove, ULONGLONG* pDUIDs, const ULONGLONG* pAsked,
                                          ULONG ulAsked) {
  ULONG ulCount = 0;
  if (!CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) {
    ASSERT(FALSE);
    return 0;
  }
  tPosition pos = ListGetFirstPosition(KestrelDeviceList());
  while (pos != QD_INVALID_POS) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - About to remove device at %08X.\n", (ULONG)pos);
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (!VERIFY(pDevice) || !KestrelIsOwnDevice(pDevice)) continue;
    if (KestrelAskedBefore(pAsked, ulAsked, pDevice->DUID)) continue;
    DebugTrace(DEBUG_FLAG_MODULE1, "KestrelMainExit - Removing device 0x%08X (type %d).\n", (ULONG)pDevice->DUID,
               (int)pDevice->DeviceType);
    if (ulCount == KESTREL_DEVICE_BATCH_MAX) continue;
    pDUIDs[ulCount] = pDevice->DUID;
    ppRemove[ulCount++] = pDevice;
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

// Pins, in list order, up to a batch of the module's devices that are still there
// after their removal, each named in an error line once; pNamed keeps who was.
static ULONG KestrelCollectDevicesLeft(tDevice** ppPinned, ULONGLONG* pNamed, ULONG* pulNamed) {
  ULONG ulCount = 0;
  if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return 0;
  tPosition pos = ListGetFirstPosition(KestrelDeviceList());
  while (pos != QD_INVALID_POS && ulCount < KESTREL_DEVICE_BATCH_MAX && *pulNamed < kAskedMax) {
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (pDevice == NULL || !KestrelIsOwnDevice(pDevice) || KestrelAskedBefore(pNamed, *pulNamed, pDevice->DUID))
      continue;
    pNamed[(*pulNamed)++] = pDevice->DUID;
    DebugError("KestrelMainExit - Device 0x%08X '%s' (type %d) is still there after its removal.\n",
               (ULONG)pDevice->DUID, DebugDeviceName(pDevice), (int)pDevice->DeviceType);
    // A device whose removal is still under way is its removal's to clean up.
    if (AcquireRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pDevice)) ppPinned[ulCount++] = pDevice;
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

// What the host would not remove, or kept although it said it did, still must not
// run or hold its driver once the library is gone.
static void KestrelStopDevicesLeft(void) {
  static ULONGLONG s_named[kAskedMax];  // exit runs on one host thread at a time
  tDevice* pinned[KESTREL_DEVICE_BATCH_MAX];
  ULONG ulNamed = 0;
  ULONG ulCount;
  do {
    ulCount = KestrelCollectDevicesLeft(pinned, s_named, &ulNamed);
    for (ULONG i = 0; i < ulCount; ++i) {
      KestrelStopDeviceAndDriver(pinned[i]);
      ReleaseRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pinned[i]);
    }
  } while (ulCount == KESTREL_DEVICE_BATCH_MAX);
}

// Pass after pass until every device of the module has been asked for once: the
// host unloads the library once exit returns, and a device left behind keeps its
// thread and its driver handle. No device is asked for twice, so a pass that finds
// only devices asked for before ends the removal, whatever the host answered.
static void KestrelRemoveAllDevices(void) {
  if (!VERIFY(g_pDevMgrApi->DeviceRemove != NULL)) return;
  tDevice* removeList[KESTREL_DEVICE_BATCH_MAX];
  ULONGLONG removeIds[KESTREL_DEVICE_BATCH_MAX];
  static ULONGLONG s_asked[kAskedMax];  // exit runs on one host thread at a time
  ULONG ulAsked = 0;
  for (;;) {
    ULONG ulCount = KestrelCollectDevicesForExit(removeList, removeIds, s_asked, ulAsked);
    if (ulCount == 0) break;
    for (ULONG i = 0; i < ulCount; ++i) {
      BOOL bStatus = g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
      ASSERT(bStatus);
      if (ulAsked < kAskedMax) s_asked[ulAsked++] = removeIds[i];
    }
    if (ulAsked == kAskedMax) break;
  }
  KestrelStopDevicesLeft();
}

BOOL WINAPI KestrelMainExit(void) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Entry.\n");
  ASSERT_MAIN_PROCESS();

  // While the host suppresses notifications it keeps the class registrations.
  if (g_pKSMain != NULL && g_pMainShare != NULL && g_pMainShare->ulNotificationSuppression == 0) {
    HDEVNOTIFY* registrations[] = {&g_pKSMain->hKeyboardDeviceChangeNotification,
                                   &g_pKSMain->hReceiverDeviceChangeNotification,
                                   &g_pKSMain->hHIDDeviceChangeNotification};
    for (HDEVNOTIFY* phNotify : registrations) {
      if (*phNotify == NULL) continue;
      WndUnregisterDeviceChangeNotifications(*phNotify);
      *phNotify = NULL;
    }
  }

  if (g_pGbl != NULL && g_pDeviceArea != NULL && g_pDevMgrApi != NULL) KestrelRemoveAllDevices();
  // Threads told to stop inside their own dispatch end with it; none outlives exit.
  KestrelFinishStoppingThreads(NULL);

  PS2KbdStop();

  if (g_pKSMain != NULL && g_pKSMain->hMainWindow != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Posting WM_CLOSE.\n");
    PostMessageA(g_pKSMain->hMainWindow, WM_CLOSE, 0, 0);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Exit.\n");
  return TRUE;
}
