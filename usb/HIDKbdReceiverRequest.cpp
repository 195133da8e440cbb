// Requests to the receiver HID driver.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelReceiver.h"

// The block is both request and answer, so on success the caller reads the result from the same
// pParam it filled in.
BOOL HIDKbdReceiverRequest(HANDLE hReceiver, ULONG ulIoControlCode, tReceiverParam* pParam) {
  if (!VERIFY(pParam != NULL)) return FALSE;
  return KestrelDeviceIoControl(hReceiver, ulIoControlCode, pParam, sizeof(*pParam));
}
