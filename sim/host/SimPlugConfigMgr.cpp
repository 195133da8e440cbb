// Plug-in point for slot 23 pHidD_GetHidGuid and the configuration manager slots 36-38.
// Empty until that part of the host is written; its owner replaces this file.
#include "SimHost.h"

void SimPlugConfigMgrInstall(SimHost*) {}
void SimPlugConfigMgrRemove(SimHost*) {}
