// Requests to the receiver HID driver, and the lists a USB device is shown with.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelIo.h"
#include "KestrelReceiver.h"

// DeviceShow receives this list without a count, so QD_LAST_FUNCTION has to stay the last entry.
const ULONG g_HIDKbdSupportedFunctions[] = {
    QD_GET_BATTERY_STATUS,  QD_GET_CHANNEL_STATUS,    QD_SET_RCV_LOCK_STATE,  QD_SEND_INPUT,
    QD_GET_KBD_CRYPTO_KEY,  QD_GET_KBD_SECURED_STATE, QD_SET_RCV_FLOCK_STATE, QD_SET_KBD_FLOCK_STATE,
    QD_GET_KBD_FLOCK_STATE, QD_LAST_FUNCTION,
};

// Also passed without a count; new events go before QD_EVENT_LAST_EVENT.
const ULONG g_HIDKbdSupportedEvents[] = {
    QD_EVENT_READ_COMPLETE,  QD_EVENT_KEYBOARD_KEY,    QD_EVENT_KEYBOARD_STATUS,
    QD_EVENT_KEYBOARD_WHEEL, QD_EVENT_RECEIVER_STATUS, QD_EVENT_LAST_EVENT,
};

// The block is both request and answer, so on success the caller reads the result from the same
// pParam it filled in.
BOOL HIDKbdReceiverRequest(HANDLE hReceiver, ULONG ulIoControlCode, tReceiverParam* pParam) {
  if (!VERIFY(pParam != NULL)) return FALSE;
  return KestrelDeviceIoControl(hReceiver, ulIoControlCode, pParam, sizeof(*pParam));
}
