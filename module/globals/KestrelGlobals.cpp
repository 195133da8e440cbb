// The module's process globals (KestrelModule.h). Every floor reads them, from the
// trace and the remove locks up, so they are defined below all of them.
#include "KestrelModule.h"

HANDLE g_hHeap = NULL;
tKSMain* g_pKSMain = NULL;
tDevMgrApi* g_pDevMgrApi = NULL;
tDeviceArea* g_pDeviceArea = NULL;
tGlobals* g_pGbl = NULL;
tMainShare* g_pMainShare = NULL;
