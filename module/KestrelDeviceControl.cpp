// Device-control requests from clients, dispatched by function code to their
// handlers; a code that is not served is answered as not implemented.
#include "Kestrel.h"
#include "KestrelCodes.h"

namespace {

typedef QDSTATUS (*tControlHandler)(tDevice* pDevice, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);

struct tControlFunction {
  ULONG ulFunction;
  tControlHandler pHandler;
};

constexpr tControlFunction kFunctions[] = {
    {QD_GET_BATTERY_STATUS, KestrelGetBatteryStatus},
    {QD_GET_CHANNEL_STATUS, KestrelGetChannel},
    {QD_GET_TIME_STAMP, KestrelGetTimeStamp},
    {QD_GET_KBD_SECURED_STATE, KestrelGetSecuredState},
    {QD_SET_KBD_FLOCK_STATE, KestrelSetFLockState},
    {QD_GET_KBD_FLOCK_STATE, KestrelGetKbdFLockState},
    {QD_SET_RCV_LOCK_STATE, KestrelSetReceiverLockState},
    {QD_SET_RCV_FLOCK_STATE, KestrelSetFLockState},
};

}  // namespace

QDSTATUS WINAPI KestrelDeviceControl(tDevice* pDevice, ULONG ulFunction, PVOID pBuffer, PULONG pcbReturned) {
  for (const tControlFunction& function : kFunctions) {
    if (function.ulFunction != ulFunction) continue;
    // Every handler reads the device and the buffer and writes the count.
    if (pDevice == NULL || pBuffer == NULL || pcbReturned == NULL) return QD_INVALID_PARAMETER;
    if (!KestrelDriverUseEnter()) return QD_DEVICE_NOT_CONNECTED;
    QDSTATUS status = function.pHandler(pDevice, (tDeviceControlBuffer*)pBuffer, pcbReturned);
    KestrelDriverUseLeave();
    return status;
  }
  return QD_NOT_IMPLEMENTED;
}
