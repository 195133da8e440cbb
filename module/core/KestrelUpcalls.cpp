// The frame's operations that the device paths reach, handed down at init so that
// no object below the frame names a function of it.
#include "Debug.h"
#include "KestrelCore.h"
#include "WndWorkItem.h"

static tKestrelUpcalls g_KestrelUpcalls = {};

void KestrelSetUpcalls(const tKestrelUpcalls* pUpcalls) {
  // Set at init while the paths may still run from a previous one: each entry is
  // stored whole.
  AtomicStore(g_KestrelUpcalls.pReceiverStatusChangeCallback,
              pUpcalls != NULL ? pUpcalls->pReceiverStatusChangeCallback : NULL);
  AtomicStore(g_KestrelUpcalls.pGetCryptoKeyThread, pUpcalls != NULL ? pUpcalls->pGetCryptoKeyThread : NULL);
}

tReceiverStatusCallback KestrelReceiverStatusCallback(void) {
  tReceiverStatusCallback pCallback = AtomicLoad(g_KestrelUpcalls.pReceiverStatusChangeCallback);
  if (pCallback == NULL) DebugTrace(DEBUG_FLAG_ERROR, "KestrelReceiverStatusCallback - Not set.\n");
  return pCallback;
}

BOOL KestrelQueueGetCryptoKey(ULONGLONG duidKeyboard) {
  tWorkItemRoutine pRoutine = AtomicLoad(g_KestrelUpcalls.pGetCryptoKeyThread);
  if (pRoutine == NULL) {
    DebugTrace(DEBUG_FLAG_ERROR, "KestrelQueueGetCryptoKey - Not set.\n");
    return FALSE;
  }
  return WndQueueWorkItem(&g_pMainShare->WorkItemList, pRoutine, (PVOID)(ULONG_PTR)duidKeyboard);
}
