// Every keyboard and receiver, PS/2 ones too, is shown with the same lists.
#include "KestrelCore.h"

const ULONG g_HIDKbdSupportedFunctions[] = {
    QD_GET_BATTERY_STATUS,  QD_GET_CHANNEL_STATUS,    QD_SET_RCV_LOCK_STATE,  QD_SEND_INPUT,
    QD_GET_KBD_CRYPTO_KEY,  QD_GET_KBD_SECURED_STATE, QD_SET_RCV_FLOCK_STATE, QD_SET_KBD_FLOCK_STATE,
    QD_GET_KBD_FLOCK_STATE, QD_LAST_FUNCTION,
};

const ULONG g_HIDKbdSupportedEvents[] = {
    QD_EVENT_READ_COMPLETE,  QD_EVENT_KEYBOARD_KEY,    QD_EVENT_KEYBOARD_STATUS,
    QD_EVENT_KEYBOARD_WHEEL, QD_EVENT_RECEIVER_STATUS, QD_EVENT_LAST_EVENT,
};

QDSTATUS KestrelDeviceShow(tDevice* pDevice) {
  if (pDevice == NULL || g_pDevMgrApi == NULL || g_pDevMgrApi->DeviceShow == NULL) return QD_INVALID_PARAMETER;
  return g_pDevMgrApi->DeviceShow(pDevice, 0, UMD_KESTREL, g_HIDKbdSupportedFunctions, g_HIDKbdSupportedEvents);
}
