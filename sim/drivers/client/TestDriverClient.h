// The user-mode client of the test drivers' control channel (Windows only): plain
// functions over the control device's requests (TestDriverControl.h). A test host
// opens the control device once and names plugged devices by the ids Plug answers.
//
// Every function returns FALSE on failure with the reason in GetLastError():
// ERROR_FILE_NOT_FOUND when the bus is not installed or not started, the error the
// driver's status stands for otherwise (ERROR_INVALID_PARAMETER for a wrong record
// or a device of another kind, ERROR_NOT_FOUND for an unknown id), ERROR_TIMEOUT
// when a wait ran out.
#pragma once
#include <windows.h>

#include "../TestDriverControl.h"

// The control device, opened for overlapped I/O; INVALID_HANDLE_VALUE on failure.
HANDLE KstrTestOpen();
void KstrTestClose(HANDLE control);
// The protocol version the bus speaks (KSTRTEST_VERSION).
BOOL KstrTestVersion(HANDLE control, uint32_t* pVersion);

// ---- Devices ----
// Plugs a device; *pDeviceId receives its id. The system starts it later: wait for
// KSTRTEST_WAIT_STARTED (KstrTestWaitStarted) before opening its interface.
BOOL KstrTestPlug(HANDLE control, const KSTRTEST_PLUG& plug, uint32_t* pDeviceId);
BOOL KstrTestPlugReceiver(HANDLE control, uint16_t vendorId, uint16_t productId, uint32_t* pDeviceId);
BOOL KstrTestPlugKeyboardFilter(HANDLE control, uint32_t parent, uint16_t vendorId, uint16_t productId,
                                uint32_t* pDeviceId);
BOOL KstrTestPlugHidCollection(HANDLE control, uint32_t parent, uint16_t vendorId, uint16_t productId,
                               uint32_t collection, const uint8_t* descriptor, uint32_t length, uint32_t* pDeviceId);
// surprise FALSE: an orderly removal; TRUE: a surprise removal.
BOOL KstrTestUnplug(HANDLE control, uint32_t deviceId, BOOL surprise);
BOOL KstrTestQueryDevice(HANDLE control, uint32_t deviceId, KSTRTEST_DEVICE_INFO* pInfo);

// ---- Receiver ----
BOOL KstrTestPair(HANDLE control, uint32_t receiver, uint16_t subDeviceId, uint8_t deviceIndex);
BOOL KstrTestUnpair(HANDLE control, uint32_t receiver);
BOOL KstrTestSendStatusRecord(HANDLE control, uint32_t receiver, const uint8_t (&record)[KSTRTEST_STATUS_RECORD_SIZE]);
BOOL KstrTestGetReceiver(HANDLE control, uint32_t receiver, KSTRTEST_RECEIVER_STATE* pState);
// flags: KSTRTEST_SET_SEND_RECORD, KSTRTEST_SET_UNDEFINED_KEY.
BOOL KstrTestSetReceiver(HANDLE control, uint32_t receiver, const KSTRTEST_RECEIVER_STATE& state, uint32_t flags);
// Changes one field of the status record (KSTRTEST_FIELD_*) and sends the record of
// the whole state, as the receiver does; KSTRTEST_FIELD_UNDEFINED_KEY reports an
// undefined key whatever the value.
BOOL KstrTestSetStatus(HANDLE control, uint32_t receiver, uint32_t field, uint8_t value);

// ---- Keyboard filter ----
// *pDelivered (may be NULL): FALSE when the report was dropped (notifications off).
BOOL KstrTestSendKeyReport(HANDLE control, uint32_t filter, const uint8_t (&report)[KSTRTEST_KEY_REPORT_SIZE],
                           BOOL* pDelivered);
BOOL KstrTestGetKeyboard(HANDLE control, uint32_t filter, KSTRTEST_KEYBOARD_STATE* pState);
BOOL KstrTestSetKeyboard(HANDLE control, uint32_t filter, uint32_t productId, uint8_t fLock);

// ---- HID collection ----
BOOL KstrTestSendHidReport(HANDLE control, uint32_t collection, const uint8_t* report, uint32_t length,
                           BOOL* pDelivered);

// ---- Failures and read-back ----
BOOL KstrTestSetFailure(HANDLE control, const KSTRTEST_FAILURE& failure);
BOOL KstrTestClearFailure(HANDLE control, uint32_t deviceId);
BOOL KstrTestGetTotals(HANDLE control, uint32_t deviceId, KSTRTEST_TOTALS* pTotals);
// Up to `capacity` records from number `first` on; *pCount records written, *pTotal
// requests recorded so far (either may be NULL).
BOOL KstrTestReadRequests(HANDLE control, uint32_t deviceId, uint32_t first, KSTRTEST_REQUEST_RECORD* pRecords,
                          uint32_t capacity, uint32_t* pCount, uint32_t* pTotal);

// ---- Waits ----
// Pends a KSTRTEST_WAIT request until its condition holds; after limitMs it is
// cancelled and the call fails with ERROR_TIMEOUT.
BOOL KstrTestWait(HANDLE control, uint32_t deviceId, uint32_t condition, DWORD limitMs);
inline BOOL KstrTestWaitStarted(HANDLE control, uint32_t deviceId, DWORD limitMs) {
  return KstrTestWait(control, deviceId, KSTRTEST_WAIT_STARTED, limitMs);
}
inline BOOL KstrTestWaitGone(HANDLE control, uint32_t deviceId, DWORD limitMs) {
  return KstrTestWait(control, deviceId, KSTRTEST_WAIT_GONE, limitMs);
}
