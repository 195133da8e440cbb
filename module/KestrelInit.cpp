// Initialisation by the host: accept its interface record in the main process only.
#include "Debug.h"
#include "OrkaKstr.h"
#include "WndMgr.h"
#include "Kestrel.h"
#include "PS2Kbd.h"

// A registration that fails only costs its notifications: the module still starts.
static void KestrelRegisterClassNotifications(void) {
  g_pKSMain->hKeyboardDeviceChangeNotification =
      WndRegisterClassChangeNotifications(g_pKSMain->hMainWindow, &GUID_CLASS_QUINTEL_USB_KBD);
  ASSERT(g_pKSMain->hKeyboardDeviceChangeNotification != NULL);

  g_pKSMain->hReceiverDeviceChangeNotification =
      WndRegisterClassChangeNotifications(g_pKSMain->hMainWindow, &GUID_CLASS_QUINTEL_USB_KEYBOARD);
  ASSERT(g_pKSMain->hReceiverDeviceChangeNotification);

  BOOL bHidSupport = g_pMainShare->ullHidSupport != 0;
  if (!VERIFY(bHidSupport)) return;
  if (!VERIFY(g_pDevMgrApi->pHidD_GetHidGuid != NULL)) return;
  g_pDevMgrApi->pHidD_GetHidGuid(&g_pKSMain->HidClassGuid);
  g_pKSMain->hHIDDeviceChangeNotification =
      WndRegisterClassChangeNotifications(g_pKSMain->hMainWindow, &g_pKSMain->HidClassGuid);
  ASSERT(g_pKSMain->hHIDDeviceChangeNotification);
}

void KestrelHandDownUpcalls(void) {
  static const tKestrelUpcalls kUpcalls = {KestrelReceiverStatusChangeCallback, KestrelGetCryptoKeyThread};
  KestrelSetUpcalls(&kUpcalls);
}

BOOL WINAPI KestrelMainInit(tDevMgrApi* pDevMgrApi) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - Entry.\n");
  if (pDevMgrApi == NULL || g_pKSMain == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - NULL pointers from MainInit caller.\n");
    ASSERT(pDevMgrApi != NULL && g_pKSMain != NULL);
    return FALSE;
  }
  // The data fields are copied before any test, so a refused initialisation still
  // leaves them set.
  g_pDevMgrApi = pDevMgrApi;
  g_pDeviceArea = (tDeviceArea*)pDevMgrApi->pDeviceArea;
  g_pGbl = pDevMgrApi->pGbl;
  g_pMainShare = pDevMgrApi->pMainShare;
  if (g_pDeviceArea == NULL || g_pGbl == NULL || g_pMainShare == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - NULL pointers from DevMgrApi.\n");
    ASSERT(g_pDeviceArea != NULL && g_pGbl != NULL && g_pMainShare != NULL);
    return FALSE;
  }
  if (!KestrelIsMainProcess()) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - NOT MAIN PROCESS.\n");
    ASSERT_MAIN_PROCESS();
    return FALSE;
  }

  KestrelHandDownUpcalls();
  // The window belongs to this thread: the host pumps its messages here, so every
  // device change is handled on it.
  g_pKSMain->hMainWindow = WndCreateMainWindow(g_pMainShare->hInstance, KestrelWindowProc, KESTREL_MAIN_WINDOW_NAME);
  if (g_pKSMain->hMainWindow == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - FAILED to create the Main Window. %d\n", (int)GetLastError());
    ASSERT(g_pKSMain->hMainWindow != NULL);
    return FALSE;
  }
  KestrelRegisterClassNotifications();
  // The PS/2 start waits for the keyboard's answers: it runs on the work-item thread.
  PS2KbdQueueStart();

  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - Exit.\n");
  return TRUE;
}
