// The PS/2 device records: creation and announcement, their events, the current
// PS/2 device, and the removal of a device the information handler replaced.
#include <atomic>

#include "Debug.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "PS2Kbd.h"

// The DUID of pPS2Device (QD_INVALID_POS: none). The dispatcher looks the device up
// by it and never reads through a pointer whose record may have gone.
static ULONGLONG s_ullCurrentDUID = QD_INVALID_POS;

// At most one keyboard is replaced per information event.
static constexpr ULONG kRetiredMax = 4;
static ULONGLONG s_ullRetired[kRetiredMax];
static ULONG s_ulRetiredCount = 0;

tDevice* PS2KbdCreateDevice(ULONG ulDeviceType) {
  tDevice* pDevice = KestrelDeviceCreate(LOCK_PS2KbdProcessDevices, ulDeviceType, QD_PS2, NULL);
  return pDevice;
}

void PS2KbdAnnounceDevice(tDevice* pDevice) { KestrelDeviceShow(pDevice); }

static void PS2KbdDispatch(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData) {
  if (pHWEvent == NULL || g_pDevMgrApi->DeviceDispatchEvent == NULL) return;
  g_pDevMgrApi->DeviceDispatchEvent(pDevice, pHWEvent, ulEventData, NULL, 0);
}

void PS2KbdSendStatusEvent(tDevice* pDevice, ULONG ulEventData) {
  if (pDevice == NULL || KSTRDEVINFO(pDevice) == NULL) return;
  PS2KbdDispatch(pDevice, AtomicLoad(KSTRDEVINFO(pDevice)->pStatusEvent), ulEventData);
}

void PS2KbdSendKeyEvent(tDevice* pDevice, ULONG ulEventData) {
  if (pDevice == NULL || KSTRDEVINFO(pDevice) == NULL) return;
  PS2KbdDispatch(pDevice, AtomicLoad(KSTRDEVINFO(pDevice)->pKeyEvent), ulEventData);
}

void PS2KbdSetCurrentDevice(tDevice* pDevice) {
  AtomicStore(s_ullCurrentDUID, pDevice != NULL ? pDevice->DUID : QD_INVALID_POS);
  AtomicStore(g_pKSMain->pPS2Device, pDevice);
}

ULONGLONG PS2KbdCurrentDeviceDUID(void) { return AtomicLoad(s_ullCurrentDUID); }

void PS2KbdForgetDevice(tDevice* pDevice) {
  if (pDevice == NULL || g_pKSMain == NULL) return;
  // Only when it still names this device: the notification thread may have moved on.
  tDevice* pExpected = pDevice;
  if (!std::atomic_ref<tDevice*>(g_pKSMain->pPS2Device).compare_exchange_strong(pExpected, nullptr)) return;
  ULONGLONG ullExpected = pDevice->DUID;
  std::atomic_ref<ULONGLONG>(s_ullCurrentDUID).compare_exchange_strong(ullExpected, QD_INVALID_POS);
}

void PS2KbdRetireDevice(tDevice* pDevice) {
  if (!VERIFY(s_ulRetiredCount < kRetiredMax)) return;
  s_ullRetired[s_ulRetiredCount++] = pDevice->DUID;
}

void PS2KbdRemoveRetiredDevices(void) {
  for (ULONG i = 0; i < s_ulRetiredCount; ++i) {
    // Looked up again: the record may have gone meanwhile. The lookup's own lock
    // is given back before the removal, which waits for every holder.
    tDevice* pDevice = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_PS2KbdProcessDevices, s_ullRetired[i]);
    if (pDevice == NULL) continue;
    ReleaseRemoveLock(UMD_KESTREL, LOCK_PS2KbdProcessDevices, pDevice);
    BOOL bStatus = g_pDevMgrApi->DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
    ASSERT(bStatus);
  }
  s_ulRetiredCount = 0;
}
