// The loader entry: process attach reads the trace settings and allocates the
// module record; detach frees it.
#include "OrkaKstr.h"

#include "Debug.h"
#include "SynchMgr.h"
#include "Kestrel.h"
#include "KestrelModule.h"

BOOL DllKstrProcessAttach(void) {
  DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
  DebugLogInit();

  g_hHeap = GetProcessHeap();
  if (!VERIFY(g_hHeap)) return FALSE;
  g_pKSMain = (tKSMain*)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, sizeof(tKSMain));
  if (!VERIFY(g_pKSMain)) return FALSE;
  // The record arrives zero-filled, which is the default of every field but the
  // PS/2 driver handle.
  g_pKSMain->hPS2KbdDriver = INVALID_HANDLE_VALUE;
  // Made here, not at initialisation: a refresh may come after the exit.
  g_pKSMain->hScanMutex = CreateMutexA(NULL, FALSE, NULL);
  ASSERT(g_pKSMain->hScanMutex != NULL);
  return TRUE;
}

// lpvReserved is NULL when the library is freed, not when the process ends.
static BOOL DllKstrProcessDetach(BOOL bLibraryFreed) {
  if (g_pKSMain != NULL) CleanUpHandle(&g_pKSMain->hScanMutex);
  DebugProcessDetach(bLibraryFreed);
  if (g_pKSMain != NULL) {
    HeapFree(g_hHeap, 0, g_pKSMain);
    g_pKSMain = NULL;
  }
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
  (void)hinstDLL;
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      return DllKstrProcessAttach();
    case DLL_PROCESS_DETACH:
      return DllKstrProcessDetach(lpvReserved == NULL);
    default:
      return TRUE;
  }
}
