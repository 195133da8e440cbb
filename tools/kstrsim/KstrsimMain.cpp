// kstrsim: the simulated host runs the module's main job and prints a timeline of
// what the module asked of the host.
//
//   kstrsim [--trace] [module name]     default module: ORKAKSTR
//
// --trace asks the module (through its per-user display flags) to send its trace
// lines to the debugger, and on the Win32 layer turns the debugger output to
// stderr, so the lines appear as they happen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimHost.h"

namespace {

struct Step {
  LONG lCode;
  const char* pName;
};

const Step kSteps[] = {
    {QD_CONTROL_RESUME, "resume"},       {QD_CONTROL_SUSPEND, "suspend"}, {QD_CONTROL_DISCONNECT, "disconnect"},
    {QD_CONTROL_CONNECT, "connect"},     {QD_CONTROL_REFRESH, "refresh"}, {6, "unknown code 6"},
};

// The module reads its display flags once, when it is loaded.
void AskForTraceLines() {
#ifndef _WIN32
  setenv("KWIN32_DEBUG_STDERR", "1", 0);
#endif
  HKEY hKey = NULL;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quintel", 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) !=
      ERROR_SUCCESS) {
    fprintf(stderr, "kstrsim: the display flags could not be set; no trace lines\n");
    return;
  }
  const DWORD dwErrorsAndOthersToDebugger = 0x5;
  RegSetValueExA(hKey, "BsOrka", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwErrorsAndOthersToDebugger),
                 sizeof(dwErrorsAndOthersToDebugger));
  RegCloseKey(hKey);
}

int Fail(SimHost* pHost, const char* pWhat) {
  fprintf(stderr, "kstrsim: %s\n", pWhat);
  if (pHost != nullptr) fputs(SimHostTimeline(pHost).c_str(), stdout);
  SimHostDestroy(pHost);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so the module's trace lines on stderr fall in between in order.
  setvbuf(stdout, nullptr, _IONBF, 0);
  const char* pModuleName = SIM_MODULE_NAME;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--trace") == 0) {
      AskForTraceLines();
    } else {
      pModuleName = argv[i];
    }
  }
  // Like a real host, the simulated one offers HID support, so the module also
  // watches the HID class.
  SimHostConfig config;
  config.bHidSupport = TRUE;
  SimHost* pHost = SimHostCreate(&config);
  if (pHost == nullptr) return Fail(nullptr, "the host's shared areas could not be made");

  printf("kstrsim: loading %s\n", pModuleName);
  if (!SimHostLoadModule(pHost, pModuleName)) return Fail(pHost, "the module could not be loaded");
  BOOL bInit = SimHostInitModule(pHost);
  printf("kstrsim: init answered %s\n", bInit ? "TRUE" : "FALSE");
  if (!bInit) return Fail(pHost, "the module refused to start");

  ULONG query[2] = {0, 0};
  BOOL bQuery = SimHostControl(pHost, QD_CONTROL_QUERY, query);
  printf("kstrsim: control query -> %d, values %u %u\n", (int)bQuery, (unsigned)query[0], (unsigned)query[1]);
  for (const Step& step : kSteps)
    printf("kstrsim: control %s -> %d\n", step.pName, (int)SimHostControl(pHost, step.lCode, nullptr));

  BOOL bExit = SimHostExitModule(pHost);
  printf("kstrsim: exit answered %s\n", bExit ? "TRUE" : "FALSE");
  SimHostUnloadModule(pHost);

  size_t leaks = SimHostLeakedLocks(pHost).size();
  printf("\nTimeline (%u devices left, %u leaked locks):\n", (unsigned)SimHostDeviceCount(pHost), (unsigned)leaks);
  fputs(SimHostTimeline(pHost).c_str(), stdout);
  SimHostDestroy(pHost);
  return bExit && leaks == 0 ? 0 : 1;
}
