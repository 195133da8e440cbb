// Device-control requests from clients, dispatched by function code. No function
// is served yet, so every code is answered as not implemented.
#include "OrkaKstr.h"

QDSTATUS WINAPI KestrelDeviceControl(tDevice* pDevice, ULONG ulFunction, PVOID pBuffer, PULONG pcbReturned) {
  (void)pDevice;
  (void)ulFunction;
  (void)pBuffer;
  (void)pcbReturned;
  return QD_NOT_IMPLEMENTED;
}
