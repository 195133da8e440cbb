// The host's side of the remove locks. Counts change only under the remove-lock
// mutex and only with interlocked operations. A locker increments first and then
// looks at the pending mark (rolling back when it is set); the remover sets the
// mark first and then reads the count, so one of the two always sees the other.
#include <cstdio>

#include "KestrelAtomic.h"
#include "SimHostInternal.h"

namespace {

constexpr DWORD kPollMs = 10;

HANDLE RemoveLockMutex(SimHost* pHost) { return pHost->pGbl->hMutexRemoveLockList; }

LONG volatile* LockCount(tDevice* pDevice, LONG lUMD) { return &pDevice->RemoveLock[lUMD].lLock; }
LONG volatile* PendingMark(tDevice* pDevice, LONG lUMD) { return &pDevice->RemoveLock[lUMD].lRemovalPending; }

bool ValidIndex(LONG lUMD) { return lUMD >= 0 && lUMD < UMD_MAX_INDEX; }

// First entry still held, or -1; with its count.
LONG HeldEntryLocked(tDevice* pDevice, LONG* plCount) {
  for (LONG i = 0; i < UMD_MAX_INDEX; ++i) {
    LONG count = AtomicLoad(pDevice->RemoveLock[i].lLock);
    if (count != 0) {
      *plCount = count;
      return i;
    }
  }
  return -1;
}

}  // namespace

BOOL SimHostAcquireRemoveLock(SimHost* pHost, LONG lUMD, tDevice* pDevice) {
  if (pHost == nullptr || pDevice == nullptr || !ValidIndex(lUMD)) return FALSE;
  if (lUMD != UMD_DEVICE_MGR && !IS_UMD_CREATED(pDevice, lUMD)) return FALSE;
  if (!SimEnterMutex(RemoveLockMutex(pHost))) return FALSE;
  InterlockedIncrement(LockCount(pDevice, lUMD));
  BOOL bHeld = TRUE;
  if (AtomicLoad(pDevice->RemoveLock[lUMD].lRemovalPending) > 0) {
    InterlockedDecrement(LockCount(pDevice, lUMD));
    bHeld = FALSE;
  }
  SimLeaveMutex(RemoveLockMutex(pHost));
  return bHeld;
}

BOOL SimHostReleaseRemoveLock(SimHost* pHost, LONG lUMD, tDevice* pDevice) {
  if (pHost == nullptr || pDevice == nullptr || !ValidIndex(lUMD)) return FALSE;
  if (!SimEnterMutex(RemoveLockMutex(pHost))) return FALSE;
  BOOL bReleased = FALSE;
  // A release without a holder would hide a leak elsewhere: the count never goes negative here.
  if (AtomicLoad(pDevice->RemoveLock[lUMD].lLock) > 0) {
    InterlockedDecrement(LockCount(pDevice, lUMD));
    bReleased = TRUE;
  }
  SimLeaveMutex(RemoveLockMutex(pHost));
  return bReleased;
}

void SimHostSetRemovalPending(SimHost* pHost, tDevice* pDevice, BOOL bPending) {
  if (pHost == nullptr || pDevice == nullptr || !SimEnterMutex(RemoveLockMutex(pHost))) return;
  for (LONG i = 0; i < UMD_MAX_INDEX; ++i) {
    if (bPending) {
      InterlockedIncrement(PendingMark(pDevice, i));
    } else if (AtomicLoad(pDevice->RemoveLock[i].lRemovalPending) > 0) {
      InterlockedDecrement(PendingMark(pDevice, i));
    }
  }
  SimLeaveMutex(RemoveLockMutex(pHost));
}

void SimRemovalClearMarks(SimHost* pHost, tDevice* pDevice) { SimHostSetRemovalPending(pHost, pDevice, FALSE); }

BOOL SimRemovalBegin(SimHost* pHost, tDevice* pDevice) {
  SimHostSetRemovalPending(pHost, pDevice, TRUE);
  DWORD start = GetTickCount();
  BOOL bToldWaiting = FALSE;
  for (;;) {
    LONG count = 0;
    LONG held = -1;
    if (SimEnterMutex(RemoveLockMutex(pHost))) {
      held = HeldEntryLocked(pDevice, &count);
      SimLeaveMutex(RemoveLockMutex(pHost));
    } else {
      held = UMD_MAX_INDEX;  // the count could not be read: treat as held
    }
    if (held < 0) return TRUE;
    if (!bToldWaiting && pHost->hRemovalWaiting != NULL) SetEvent(pHost->hRemovalWaiting);
    bToldWaiting = TRUE;
    if (GetTickCount() - start >= pHost->config.dwRemoveLimitMs) {
      SimLeakedLock leak{pDevice->DUID, held, count};
      {
        std::lock_guard<std::mutex> guard(pHost->leakLock);
        pHost->leaks.push_back(leak);
      }
      char detail[96];
      snprintf(detail, sizeof(detail), "leaked remove lock: DUID %llX entry %d holders %d",
               (unsigned long long)leak.DUID, (int)held, (int)count);
      ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "LeakedRemoveLock",
                                     {leak.DUID, (ULONGLONG)held, (ULONGLONG)count}, detail);
      SimHostRecordEnd(pHost, seq, 0);
      SimRemovalClearMarks(pHost, pDevice);
      return FALSE;
    }
    // The holders release without telling anyone, so the host looks again shortly.
    Sleep(kPollMs);
  }
}

std::vector<SimLeakedLock> SimHostLeakedLocks(SimHost* pHost) {
  if (pHost == nullptr) return {};
  std::lock_guard<std::mutex> guard(pHost->leakLock);
  return pHost->leaks;
}
