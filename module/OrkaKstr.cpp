// The loader entry: process attach reads the trace settings and allocates the
// module record; detach frees it.
#include "OrkaKstr.h"

#include "Debug.h"
#include "KestrelModule.h"

HANDLE g_hHeap = NULL;
tKSMain* g_pKSMain = NULL;
tDevMgrApi* g_pDevMgrApi = NULL;
tDeviceArea* g_pDeviceArea = NULL;
tGlobals* g_pGbl = NULL;
tMainShare* g_pMainShare = NULL;

const GUID GUID_CLASS_QUINTEL_USB_KBD = {0x78BB0AFC, 0x68EA, 0x4FC2, {0x84, 0x99, 0x9A, 0xE9, 0xD5, 0x4A, 0x3A, 0x0E}};
const GUID GUID_CLASS_QUINTEL_USB_KEYBOARD = {
    0x4C55B846, 0xB486, 0x4563, {0x9E, 0x67, 0x3D, 0xBF, 0xD5, 0xAB, 0x77, 0x84}};

BOOL DllKstrProcessAttach(void) {
  DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
  DebugLogInit();

  g_hHeap = GetProcessHeap();
  if (g_hHeap == NULL) {
    ASSERT(g_hHeap);
    return FALSE;
  }
  g_pKSMain = (tKSMain*)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, sizeof(tKSMain));
  if (g_pKSMain == NULL) {
    ASSERT(g_pKSMain);
    return FALSE;
  }
  // The record arrives zero-filled, which is the default of every field but the
  // PS/2 driver handle.
  g_pKSMain->hPS2KbdDriver = INVALID_HANDLE_VALUE;
  return TRUE;
}

static BOOL DllKstrProcessDetach(void) {
  DebugProcessDetach();
  if (g_pKSMain != NULL) {
    HeapFree(g_hHeap, 0, g_pKSMain);
    g_pKSMain = NULL;
  }
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)hinstDLL;
  (void)lpvReserved;
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      return DllKstrProcessAttach();
    case DLL_PROCESS_DETACH:
      return DllKstrProcessDetach();
    default:
      return TRUE;
  }
}
