// The host's system-wide F-Lock record in the shared device area. Every process of
// the host reads it without a lock, so each field is written on its own.
#include "KestrelAtomic.h"
#include "SimHostInternal.h"

void SimHostSetFLockState(SimHost* pHost, ULONG ulState, ULONG ulTick, ULONGLONG ullOwner) {
  if (pHost == nullptr || pHost->pDeviceArea == nullptr) return;
  AtomicStore(pHost->pDeviceArea->ulFLockTick, ulTick);
  AtomicStore(pHost->pDeviceArea->ullFLockOwner, ullOwner);
  AtomicStore(pHost->pDeviceArea->ulFLockState, ulState);
}
