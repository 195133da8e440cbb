// The notification thread of a receiver with a registration: one status read
// pending at the receiver driver at a time, each record it returns dispatched under
// the receiver's remove lock, which is never held while the thread waits.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "KestrelReceiver.h"
#include "ListMgr.h"
#include "SynchMgr.h"

namespace {

constexpr ULONG kLockId = LOCK_Unknown31;

// How one read ended.
enum tReadEnd {
  READ_RECORD,    // a record arrived
  READ_PENDING,   // the loop ends with the read still with the driver
  READ_FINISHED,  // the loop ends, nothing is left with the driver
};

tReadEnd HIDKbdReadRecord(HANDLE hRead, HANDLE* hEventList, OVERLAPPED* pOvl, tReceiverEvent* pRecord) {
  DWORD dwReturned = 0;
  BOOL bStatus = DeviceIoControl(hRead, RCV_IOCTL_READ_EVENT, pRecord, sizeof(*pRecord), pRecord, sizeof(*pRecord),
                                 &dwReturned, pOvl);
  DWORD dwLastError = GetLastError();
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - IO %d. Error 0x%X.\n", bStatus,
             (unsigned)dwLastError);
  if (bStatus) return READ_RECORD;
  if (dwLastError != ERROR_IO_PENDING) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Unexpected IO Error. %d.\n", (int)dwLastError);
    ASSERT(FALSE);
    return READ_FINISHED;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Waiting...\n");
  DWORD dwWait = WaitForMultipleObjects(2, hEventList, FALSE, INFINITE);
  if (dwWait == WAIT_OBJECT_0) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Overlapped IO completed...\n");
    if (GetOverlappedResult(hRead, pOvl, &dwReturned, TRUE)) return READ_RECORD;
    dwLastError = GetLastError();
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Overlapped IO failed. %d.\n", (int)dwLastError);
    ASSERT(dwLastError == ERROR_OPERATION_ABORTED);
    return READ_FINISHED;
  }
  if (dwWait == WAIT_OBJECT_0 + 1) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Normal Thread Stop.\n");
  } else {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Unexpected Wait return. %d.\n",
               (int)GetLastError());
    ASSERT(FALSE);
  }
  return READ_PENDING;
}

// The driver owns the record and the overlapped block until the cancelled read has
// completed, so the thread waits for that before its stack goes. Only the read's
// own handle is cancelled: the record's handle may have been replaced meanwhile.
void HIDKbdCancelRead(HANDLE hRead, OVERLAPPED* pOvl) {
  BOOL bStatus = CancelIo(hRead);
  ASSERT(bStatus);
  // Waited for even when the cancel failed: the read may still complete into this stack.
  DWORD dwReturned = 0;
  GetOverlappedResult(hRead, pOvl, &dwReturned, TRUE);
}

void HIDKbdReadLoop(tDevice* pReceiver, HANDLE* hEventList) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  tReceiverEvent record;
  OVERLAPPED ovl;
  for (;;) {
    memset(&record, 0, sizeof(record));
    record.Length = RCV_LENGTH_EVENT;
    record.DeviceIndex = (USHORT)AtomicLoad(pInfo->ulDeviceID);
    memset(&ovl, 0, sizeof(ovl));
    ovl.hEvent = hEventList[0];
    HANDLE hRead = AtomicLoad(pInfo->hDevice);
    tReadEnd end = HIDKbdReadRecord(hRead, hEventList, &ovl, &record);
    if (end == READ_PENDING) HIDKbdCancelRead(hRead, &ovl);
    if (end != READ_RECORD) return;
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Receiver event received.\n");
    if (AcquireRemoveLock(UMD_KESTREL, kLockId, pReceiver)) {
      HIDKbdDispatchQHidUsbEvent(pReceiver, &record);
      ReleaseRemoveLock(UMD_KESTREL, kLockId, pReceiver);
    }
  }
}

}  // namespace

DWORD WINAPI HIDKbdReceiverNotificationThread(LPVOID pParameter) {
  tPosition posDevice = (tPosition)(ULONG_PTR)pParameter;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Entry.\n");
  ASSERT_MAIN_PROCESS();
  tDevice* pReceiver = (tDevice*)ListGetAt(g_pDeviceArea, KestrelDeviceList(), posDevice);
  if (!VERIFY(pReceiver != NULL)) return QD_INTERNAL_ERROR;
  if (!VERIFY(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER) || KSTRDEVINFO(pReceiver) == NULL)
    return QD_INTERNAL_ERROR;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pReceiver);
  HANDLE hStop = AtomicLoad(pInfo->hStopThreadEvent);
  ASSERT_TEXT(hStop != NULL, "KSTRDEVINFO( pReceiver )->hStopThreadEvent");

  HANDLE hEventList[2] = {CreateEventA(NULL, FALSE, FALSE, NULL), hStop};
  if (!VERIFY_TEXT(hEventList[0] != NULL, "hEventList[0]")) return QD_LOW_RESOURCES;
  // Without its stop event the thread could only be terminated.
  if (VERIFY_TEXT(hEventList[1] != NULL, "hEventList[1]")) HIDKbdReadLoop(pReceiver, hEventList);
  CleanUpHandle(&hEventList[0]);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdReceiverNotificationThread - Exit.\n");
  return 0;
}
