// What the device-control requests ask of the PS/2 port: the receiver's lock, the
// F-Lock state and the driver's time stamp.
#include "Debug.h"
#include "PS2Kbd.h"

static constexpr ULONG kLock = 1;
static constexpr ULONG kUnlock = 2;

QDSTATUS PS2KbdSetReceiverLock(ULONG ulLockState) {
  if (!VERIFY(ulLockState == kLock || ulLockState == kUnlock)) return QD_INVALID_PARAMETER;
  BOOL bStatus = PS2KbdSendDataCommand(ulLockState == kLock ? PS2_CMD_LOCK_RECEIVER : PS2_CMD_UNLOCK_RECEIVER);
  if (bStatus) return QD_SUCCESS;
  ASSERT(bStatus);
  return QD_IOCONTROL_ERROR;
}

QDSTATUS PS2KbdSetFLockState(tDevice* pDevice, ULONG ulFLock) {
  QDSTATUS status = QD_SUCCESS;
  // A receiver's keyboard is set through its receiver, which needs no command.
  if (pDevice != NULL && AtomicLoad(pDevice->ParentDUID) == QD_INVALID_POS) {
    // The keyboard's answer is an information record that reports the new state;
    // only bytes it never took make the request fail.
    tPS2CommandResult result = PS2KbdSendInfoCommandFor(ulFLock != 0 ? PS2_CMD_FLOCK_ON : PS2_CMD_FLOCK_OFF);
    if (result == PS2_COMMAND_NOT_SENT) status = QD_IOCONTROL_ERROR;
  }
  AtomicStore(g_pKSMain->bFLockRequested, TRUE);
  return status;
}

BOOL PS2KbdGetTimeStamp(ULONGLONG* pullStamp) {
  if (!VERIFY(pullStamp != NULL)) return FALSE;
  if (!PS2KbdChannelEnter()) return FALSE;
  ULONGLONG ullInput = 0;
  ULONGLONG ullStamp = 0;
  DWORD dwReturned = 0;
  BOOL bSuccess = DeviceIoControl(g_pKSMain->hPS2KbdDriver, IOCTL_PS2_TIME_STAMP, &ullInput, sizeof(ullInput),
                                  &ullStamp, sizeof(ullStamp), &dwReturned, NULL);
  PS2KbdChannelLeave();
  if (bSuccess && dwReturned < sizeof(ullStamp)) bSuccess = FALSE;
  if (bSuccess) *pullStamp = ullStamp;
  return bSuccess;
}
