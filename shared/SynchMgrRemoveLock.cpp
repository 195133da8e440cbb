#include "Debug.h"
#include "DebugNames.h"
#include "KestrelModule.h"
#include "SynchMgr.h"

static HANDLE RemoveLockMutex() { return g_pGbl != NULL ? g_pGbl->hMutexRemoveLockList : NULL; }

static bool ValidUmd(LONG DeviceUMD) { return DeviceUMD >= 0 && DeviceUMD < UMD_MAX_INDEX; }

BOOL AcquireRemoveLock(LONG DeviceUMD, ULONG ulLockId, tDevice* pDevice) {
  if (pDevice == NULL) {
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_SYNCH, "AquireRemoveLock - pDevice is NULL - DeviceUMD:%d - ulLockId:%s.\n",
               (int)DeviceUMD, DebugLockIdName(ulLockId));
    return FALSE;
  }
  // An index outside the per-module arrays would count in another field of the record.
  if (!VERIFY(ValidUmd(DeviceUMD))) return FALSE;
  if (DeviceUMD != UMD_DEVICE_MGR && !IS_UMD_CREATED(pDevice, DeviceUMD)) {
    ASSERT_TEXT(pDevice->pUMDinfo[DeviceUMD] == NULL, "pDevice->pUMDinfo[ DeviceUMD ] == NULL");
    DebugTrace(DEBUG_FLAG_ERROR, "AcquireRemoveLock - Device 0x%08X %s was not created by UMD:%s.\n",
               (ULONG)pDevice->DUID, DebugDeviceName(pDevice), DebugUmdName(DeviceUMD));
    return FALSE;
  }
  if (!CriticalRegionEnter(RemoveLockMutex(), NULL)) {
    DebugTrace(DEBUG_FLAG_SYNCH, "AquireRemoveLock - couldn't get Mutex: pDevice->hMutexRemoveLockList\n");
    ASSERT(0);
    return FALSE;
  }
  DebugTrace(DEBUG_FLAG_SYNCH, "AquireRemoveLock - Locking UMDs %d to %d.\n", (int)DeviceUMD, (int)DeviceUMD + 1);
  tRemoveLock* pLock = &pDevice->RemoveLock[DeviceUMD];
  // Increment first, then look at the pending flag: a remover that set the flag
  // before reading the count either is seen here or sees this holder.
  LONG lLock = InterlockedIncrement(&pLock->lLock);
  ASSERT_TEXT(lLock > 0, "pDevice->RemoveLock[ i ].lLock > 0");
  BOOL bResult = TRUE;
  if (InterlockedCompareExchange(&pLock->lRemovalPending, 0, 0) > 0) {
    DebugTrace(DEBUG_FLAG_ERROR, "AcquireRemoveLock - REMOVAL is pending for UMD %d.\n", (int)DeviceUMD);
    InterlockedDecrement(&pLock->lLock);
    bResult = FALSE;
  }
  CriticalRegionLeave(RemoveLockMutex());
  return bResult;
}

BOOL ReleaseRemoveLock(LONG DeviceUMD, ULONG ulLockId, tDevice* pDevice) {
  if (pDevice == NULL) {
    DebugTrace(DEBUG_FLAG_SYNCH, "ReleaseRemoveLock - pDevice is NULL - DeviceUMD:%d - ulLockId:%s.\n",
               (int)DeviceUMD, DebugLockIdName(ulLockId));
    ASSERT(FALSE);
    return FALSE;
  }
  if (!VERIFY(ValidUmd(DeviceUMD))) return FALSE;
  if (!CriticalRegionEnter(RemoveLockMutex(), NULL)) {
    DebugTrace(DEBUG_FLAG_SYNCH, "ReleaseRemoveLock - couldn't get Mutex: pDevice->hMutexRemoveLockList\n");
    ASSERT(0);
    return FALSE;
  }
  DebugTrace(DEBUG_FLAG_SYNCH, "ReleaseRemoveLock - UN-locking UMDs %d to %d.\n", (int)DeviceUMD,
             (int)DeviceUMD + 1);
  LONG lLock = InterlockedDecrement(&pDevice->RemoveLock[DeviceUMD].lLock);
  // A release without its acquire is given back at once: a count below zero would
  // let the next holder bring it to zero and go uncounted, and a remover waiting
  // for zero would take the device from under that holder.
  bool bMatched = VERIFY_TEXT(lLock >= 0, "pDevice->RemoveLock[ i ].lLock >= 0");
  if (!bMatched) InterlockedIncrement(&pDevice->RemoveLock[DeviceUMD].lLock);
  CriticalRegionLeave(RemoveLockMutex());
  return bMatched ? TRUE : FALSE;
}

BOOL IsRemoveLockOwned(LONG DeviceUMD, tDevice* pDevice) {
  if (pDevice == NULL) {
    DebugTrace(DEBUG_FLAG_SYNCH, "IsRemoveLockOwned - pDevice is NULL.\n");
    ASSERT(FALSE);
    return FALSE;
  }
  if (!VERIFY(ValidUmd(DeviceUMD))) return FALSE;
  return InterlockedCompareExchange(&pDevice->RemoveLock[DeviceUMD].lLock, 0, 0) != 0 ? TRUE : FALSE;
}
