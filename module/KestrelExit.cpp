// Shutdown by the host: remove the module's devices and close the hidden window.
#include "Debug.h"
#include "ListMgr.h"
#include "OrkaKstr.h"
#include "SynchMgr.h"
#include "WndMgr.h"
#include "Kestrel.h"
#include "KestrelThreads.h"
#include "PS2Kbd.h"

static bool KestrelRemovalFailedBefore(const ULONGLONG* pFailed, ULONG ulFailed, ULONGLONG DUID) {
  for (ULONG i = 0; i < ulFailed; ++i)
    if (pFailed[i] == DUID) return true;
  return false;
}

// Collects, in list order, up to a batch of the module's devices under the
// device-list mutex; they are removed after leaving it, because the host's removal
// calls back into the module. Devices whose removal was refused are passed over.
namespace {
struct tFailedRemovals {
  const ULONGLONG* pDUIDs;
  ULONG ulCount;
};
}  // namespace

static void KestrelTraceExitItem(tPosition pos, PVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - About to remove device at %08X.\n", (ULONG)pos);
}

static BOOL KestrelIsRemovable(tDevice* pDevice, PVOID pContext) {
  const tFailedRemovals* pFailed = (const tFailedRemovals*)pContext;
  return !KestrelRemovalFailedBefore(pFailed->pDUIDs, pFailed->ulCount, pDevice->DUID);
}

static void KestrelTraceRemovable(tDevice* pDevice, PVOID pContext) {
  if (!KestrelIsRemovable(pDevice, pContext)) return;
  DebugTrace(DEBUG_FLAG_MODULE1, "KestrelMainExit - Removing device 0x%08X (type %d).\n", (ULONG)pDevice->DUID,
             (int)pDevice->DeviceType);
}

static ULONG KestrelCollectDevicesForExit(tDevice** ppRemove, ULONGLONG* pDUIDs, const ULONGLONG* pFailed,
                                          ULONG ulFailed) {
  if (!CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) {
    ASSERT(FALSE);
    return 0;
  }
  tFailedRemovals failed = {pFailed, ulFailed};
  tKestrelDeviceWalk walk = {};
  walk.VisitItem = KestrelTraceExitItem;
  walk.Visit = KestrelTraceRemovable;
  walk.Matches = KestrelIsRemovable;
  walk.pContext = &failed;
  ULONG ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, ppRemove, KESTREL_DEVICE_BATCH_MAX);
  // Read inside the region: once it is left, a record may go with its removal.
  for (ULONG i = 0; i < ulCount; ++i) pDUIDs[i] = ppRemove[i]->DUID;
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

// Pass after pass until no device of the module is left: the host unloads the
// library once exit returns, and a device left behind keeps its thread and its
// driver handle. A removal the host refuses is not tried again.
static void KestrelRemoveAllDevices(void) {
  if (!VERIFY(g_pDevMgrApi->DeviceRemove != NULL)) return;
  tDevice* removeList[KESTREL_DEVICE_BATCH_MAX];
  ULONGLONG removeIds[KESTREL_DEVICE_BATCH_MAX];
  ULONGLONG failed[KESTREL_DEVICE_BATCH_MAX];
  ULONG ulFailed = 0;
  for (;;) {
    ULONG ulCount = KestrelCollectDevicesForExit(removeList, removeIds, failed, ulFailed);
    if (ulCount == 0) break;
    for (ULONG i = 0; i < ulCount; ++i) {
      BOOL bStatus = g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
      ASSERT(bStatus);
      if (!bStatus && ulFailed < KESTREL_DEVICE_BATCH_MAX) failed[ulFailed++] = removeIds[i];
    }
    if (ulFailed == KESTREL_DEVICE_BATCH_MAX) break;
  }
  // What the host would not remove still must not run: its threads stop here.
  if (ulFailed > 0) KestrelStopDeviceThreads(false);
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
