// kstrsim: the simulated host runs the module's main job and prints a timeline of
// what the module asked of the host. With the layer's debugger output on
// (KWIN32_DEBUG_STDERR=1) the module's trace lines appear as they happen.
//
//   kstrsim [module name]        default: ORKAKSTR
#include <cstdio>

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

int Fail(SimHost* pHost, const char* pWhat) {
  fprintf(stderr, "kstrsim: %s\n", pWhat);
  if (pHost != nullptr) fputs(SimHostTimeline(pHost).c_str(), stdout);
  SimHostDestroy(pHost);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* pModuleName = argc > 1 ? argv[1] : SIM_MODULE_NAME;
  SimHost* pHost = SimHostCreate();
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
