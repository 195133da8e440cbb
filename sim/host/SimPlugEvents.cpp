// Plug-in point for slots 10 DeviceDispatchEvent and 11 DeviceRegisterEvent, the event records.
// Empty until that part of the host is written; its owner replaces this file.
#include "SimHost.h"

void SimPlugEventsInstall(SimHost*) {}
void SimPlugEventsRemove(SimHost*) {}
