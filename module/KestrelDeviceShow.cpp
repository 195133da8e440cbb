#include "HIDKbd.h"
#include "KestrelFrame.h"

// Every keyboard and receiver, PS/2 ones too, is shown with the lists the USB path
// keeps.
QDSTATUS KestrelDeviceShow(tDevice* pDevice) {
  if (pDevice == NULL || g_pDevMgrApi == NULL || g_pDevMgrApi->DeviceShow == NULL) return QD_INVALID_PARAMETER;
  return g_pDevMgrApi->DeviceShow(pDevice, 0, UMD_KESTREL, g_HIDKbdSupportedFunctions, g_HIDKbdSupportedEvents);
}
