// The device-control handlers that ask a keyboard's receiver: battery, channel and
// secured state. Each pins the receiver for the one query and answers from it.
#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"

namespace {

// Answers three keyboard queries through one shared routine driven by a constant table entry per
// query. KestrelAskReceiver gets the receiver from the keyboard's ParentDUID, lets the entry's
// function fill the buffer, and releases the receiver before returning. The exported handlers just
// choose the entry, so a change to the shared routine affects all three.
typedef QDSTATUS (*tReceiverQuery)(tDevice* pKeyboard, tDevice* pReceiver, PVOID pBuffer);

struct tQueryHandler {
  const char* sName;
  ULONG ulLockId;
  // Returned when DeviceGet yields no receiver; the query function is then not called.
  QDSTATUS statusWithoutReceiver;
  tReceiverQuery pQuery;
  // Reported to the client as the returned byte count, after a successful query only.
  ULONG ulAnswerSize;
};

constexpr tQueryHandler kBattery = {"KestrelGetBatteryStatus", LOCK_Unknown75, QD_SUCCESS, HIDKbdGetBatteryStatus,
                                    KESTREL_ANSWER_BATTERY_SIZE};
constexpr tQueryHandler kChannel = {"KestrelGetChannel", LOCK_Unknown53, QD_IOCONTROL_ERROR, HIDKbdGetChannel,
                                    KESTREL_ANSWER_CHANNEL_SIZE};
constexpr tQueryHandler kSecured = {"KestrelGetSecuredState", LOCK_Unknown74, QD_SUCCESS, HIDKbdGetSecuredState,
                                    KESTREL_ANSWER_SECURED_SIZE};

QDSTATUS KestrelAskReceiver(const tQueryHandler& handler, tDevice* pKeyboard, tDeviceControlBuffer* pBuffer,
                            PULONG pcbReturned) {
  DebugTrace(DEBUG_FLAG_MODULE, "%s - Entry.\n", handler.sName);
  *pcbReturned = 0;
  ASSERT_AT(handler.sName, pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD);
  QDSTATUS status = handler.statusWithoutReceiver;
  // The receiver is acquired under the entry's lock id, and the release below must name the same
  // id.
  tDevice* pReceiver = g_pDevMgrApi->DeviceGet != NULL ? g_pDevMgrApi->DeviceGet(UMD_KESTREL, handler.ulLockId,
                                                                                 AtomicLoad(pKeyboard->ParentDUID))
                                                       : NULL;
  if (pReceiver != NULL) {
    // Tested only once a receiver is found: a PS/2 keyboard without one gets
    // statusWithoutReceiver, not QD_NOT_IMPLEMENTED.
    if (pKeyboard->BusType == QD_PS2) {
      status = QD_NOT_IMPLEMENTED;
    } else if (pKeyboard->BusType == QD_USB) {
      status = handler.pQuery(pKeyboard, pReceiver, pBuffer);
      if (status == QD_SUCCESS) *pcbReturned = handler.ulAnswerSize;
    } else {
      ASSERT_AT(handler.sName, pKeyboard->BusType == QD_USB || pKeyboard->BusType == QD_PS2);
      status = QD_INTERNAL_ERROR;
    }
    // Every branch above falls through to here, so an early return added among them would leave
    // the receiver held.
    ReleaseRemoveLock(UMD_KESTREL, handler.ulLockId, pReceiver);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "%s - Exit - %08X.\n", handler.sName, status);
  return status;
}

}  // namespace

QDSTATUS KestrelGetBatteryStatus(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  return KestrelAskReceiver(kBattery, pKeyboard, pBuffer, pcbReturned);
}

// Unlike the other two queries, a missing receiver is an error here: QD_IOCONTROL_ERROR.
QDSTATUS KestrelGetChannel(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  return KestrelAskReceiver(kChannel, pKeyboard, pBuffer, pcbReturned);
}

// Without a receiver this returns QD_SUCCESS with a count of 0, as the battery query does, so the
// count is what tells that case from a real answer.
QDSTATUS KestrelGetSecuredState(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned) {
  return KestrelAskReceiver(kSecured, pKeyboard, pBuffer, pcbReturned);
}
