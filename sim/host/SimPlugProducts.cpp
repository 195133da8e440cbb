// Plug-in point for slots 13 DeviceGetParameter and 16 DeviceFindInfo, the product table.
// Empty until that part of the host is written; its owner replaces this file.
#include "SimHost.h"

void SimPlugProductsInstall(SimHost*) {}
void SimPlugProductsRemove(SimHost*) {}
