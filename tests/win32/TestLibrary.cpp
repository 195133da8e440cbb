// A library for the loader tests: its entry reports every call on the debugger
// output and answers the process attach as it was built to.
#include "kwin32/windows.h"

static HINSTANCE g_instance = nullptr;

extern "C" __attribute__((visibility("default"))) BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason,
                                                                      LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    g_instance = instance;
    OutputDebugStringA("KwTest attach");
  }
  if (reason == DLL_PROCESS_DETACH) OutputDebugStringA("KwTest detach");
  return KWTEST_ATTACH_ANSWER;
}

extern "C" __attribute__((visibility("default"))) int KwTestAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) HINSTANCE KwTestInstance() { return g_instance; }
