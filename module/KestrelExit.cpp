// Shutdown by the host: remove the module's devices and close the hidden window.
#include "Debug.h"
#include "ListMgr.h"
#include "OrkaKstr.h"
#include "SynchMgr.h"
#include "WndMgr.h"
#include "Kestrel.h"
#include "PS2Kbd.h"

// Collects the module's devices under the device-list mutex; they are removed after
// leaving it, because the host's removal calls back into the module.
static ULONG KestrelCollectDevicesForExit(tDevice** ppRemove) {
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
    DebugTrace(DEBUG_FLAG_MODULE1, "KestrelMainExit - Removing device 0x%08X (type %d).\n", (ULONG)pDevice->DUID,
               (int)pDevice->DeviceType);
    if (ulCount < KESTREL_EXIT_REMOVAL_MAX) ppRemove[ulCount++] = pDevice;
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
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

  if (g_pGbl != NULL && g_pDeviceArea != NULL && g_pDevMgrApi != NULL) {
    tDevice* removeList[KESTREL_EXIT_REMOVAL_MAX];
    ULONG ulCount = KestrelCollectDevicesForExit(removeList);
    for (ULONG i = 0; i < ulCount; ++i) {
      if (!VERIFY(g_pDevMgrApi->DeviceRemove != NULL)) break;
      BOOL bStatus = g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
      ASSERT(bStatus);
    }
  }

  PS2KbdStop();

  if (g_pKSMain != NULL && g_pKSMain->hMainWindow != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Posting WM_CLOSE.\n");
    PostMessageA(g_pKSMain->hMainWindow, WM_CLOSE, 0, 0);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainExit - Exit.\n");
  return TRUE;
}
