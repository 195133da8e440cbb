// Client event registration and device cleanup.
#include "OrkaKstr.h"

// Reads neither argument and keeps no reference to the event, so ownership stays with the caller.
QDSTATUS WINAPI KestrelRegisterEvent(tDevice* pDevice, tHWEvent* pHWEvent) {
  (void)pDevice;
  (void)pHWEvent;
  return QD_NOT_IMPLEMENTED;
}

QDSTATUS WINAPI KestrelUnregisterEvent(tDevice* pDevice, tEvent* pEvent) {
  (void)pDevice;
  (void)pEvent;
  return QD_NOT_IMPLEMENTED;
}

// The answer is FALSE for every pair, even an event compared with itself.
BOOL WINAPI KestrelEvaluateEventCompatibility(tDevice* pDevice, tEvent* pEventA, tEvent* pEventB) {
  (void)pDevice;
  (void)pEventA;
  (void)pEventB;
  return FALSE;
}

BOOL WINAPI KestrelDeviceCleanup(tDevice* pDevice) {
  (void)pDevice;
  return FALSE;
}
