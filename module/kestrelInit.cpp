// Initialisation by the host: accept its interface record in the main process only.
#include "Debug.h"
#include "OrkaKstr.h"
#include "kestrel.h"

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
  if (g_pGbl->ulProcessType == PROCESS_CLIENT) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - NOT MAIN PROCESS.\n");
    ASSERT(g_pGbl->ulProcessType != PROCESS_CLIENT);
    return FALSE;
  }

  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - Exit.\n");
  return TRUE;
}
