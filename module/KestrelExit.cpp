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

namespace {
struct tAskedDevices {
  ULONGLONG* pDUIDs;
  ULONG ulCount;
};
}  // namespace

static bool KestrelAskedBefore(const tAskedDevices* pAsked, ULONGLONG DUID) {
  for (ULONG i = 0; i < pAsked->ulCount; ++i)
    if (pAsked->pDUIDs[i] == DUID) return true;
  return false;
}

static void KestrelTraceExitItem(tPosition pos, PVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - About to remove device at %08X.\n", (ULONG)pos);
}

static BOOL KestrelIsRemovable(tDevice* pDevice, PVOID pContext) {
  return !KestrelAskedBefore((const tAskedDevices*)pContext, pDevice->DUID);
}

static void KestrelTraceRemovable(tDevice* pDevice, PVOID pContext) {
  if (!KestrelIsRemovable(pDevice, pContext)) return;
  DebugTrace(DEBUG_FLAG_MODULE1, "KestrelMainExit - Removing device 0x%08X (type %d).\n", (ULONG)pDevice->DUID,
             (int)pDevice->DeviceType);
}

// Collects, in list order, up to a batch of the module's devices under the
// device-list mutex; they are removed after leaving it, because the host's removal
// calls back into the module. Devices asked for before are passed over.
static ULONG KestrelCollectDevicesForExit(tDevice** ppRemove, ULONGLONG* pDUIDs, tAskedDevices* pAsked) {
  if (!CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) {
    ASSERT(FALSE);
    return 0;
  }
  tKestrelDeviceWalk walk = {};
  walk.VisitItem = KestrelTraceExitItem;
  walk.Visit = KestrelTraceRemovable;
  walk.Matches = KestrelIsRemovable;
  walk.pContext = pAsked;
  ULONG ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, ppRemove, KESTREL_DEVICE_BATCH_MAX);
  // Read inside the region: once it is left, a record may go with its removal.
  for (ULONG i = 0; i < ulCount; ++i) pDUIDs[i] = ppRemove[i]->DUID;
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

// A device still there after its removal is named once and pinned, unless its
// removal is still under way: then it is that removal's to clean up.
static BOOL KestrelPinDeviceLeft(tDevice* pDevice, PVOID pContext) {
  tAskedDevices* pNamed = (tAskedDevices*)pContext;
  if (KestrelAskedBefore(pNamed, pDevice->DUID) || pNamed->ulCount == kAskedMax) return FALSE;
  pNamed->pDUIDs[pNamed->ulCount++] = pDevice->DUID;
  DebugError("KestrelMainExit - Device 0x%08X '%s' (type %d) is still there after its removal.\n", (ULONG)pDevice->DUID,
             DebugDeviceName(pDevice), (int)pDevice->DeviceType);
  return AcquireRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pDevice);
}

// What the host would not remove, or kept although it said it did, still must not
// run or hold its driver once the library is gone.
static void KestrelStopDevicesLeft(void) {
  static ULONGLONG s_named[kAskedMax];  // exit runs on one host thread at a time
  tAskedDevices named = {s_named, 0};
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelPinDeviceLeft;
  walk.pContext = &named;
  tDevice* pinned[KESTREL_DEVICE_BATCH_MAX];
  ULONG ulCount;
  KestrelDriverUseClose("KestrelMainExit");
  do {
    if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) break;
    ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, pinned, KESTREL_DEVICE_BATCH_MAX);
    CriticalRegionLeave(g_pGbl->hMutexDeviceList);
    for (ULONG i = 0; i < ulCount; ++i) {
      KestrelStopDeviceAndDriver(pinned[i]);
      ReleaseRemoveLock(UMD_KESTREL, LOCK_KestrelDisconnect, pinned[i]);
    }
  } while (ulCount == KESTREL_DEVICE_BATCH_MAX);
  KestrelDriverUseReopen();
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
  tAskedDevices asked = {s_asked, 0};
  for (;;) {
    ULONG ulCount = KestrelCollectDevicesForExit(removeList, removeIds, &asked);
    if (ulCount == 0) break;
    for (ULONG i = 0; i < ulCount; ++i) {
      BOOL bStatus = g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
      ASSERT(bStatus);
      if (asked.ulCount < kAskedMax) s_asked[asked.ulCount++] = removeIds[i];
    }
    if (asked.ulCount == kAskedMax) break;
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
