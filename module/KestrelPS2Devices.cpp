// The PS/2 scan that a configuration change queues.
#include "Debug.h"
#include "ListMgr.h"
#include "SynchMgr.h"
#include "Kestrel.h"
#include "PS2Kbd.h"

static void KestrelMarkPS2DeviceInactive(tDevice* pDevice, PVOID) {
  if (!KestrelIsOwnPS2Device(pDevice)) return;
  AtomicStore(pDevice->bActive, FALSE);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - Set device inactive.\n");
}

static void KestrelMarkPS2DevicesInactive(void) {
  if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return;
  tKestrelDeviceWalk walk = {};
  walk.Visit = KestrelMarkPS2DeviceInactive;
  KestrelCollectDevices(&walk, QD_INVALID_POS, NULL, 0);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
}

static BOOL KestrelIsInactivePS2Device(tDevice* pDevice, PVOID) {
  return KestrelIsOwnPS2Device(pDevice) && !AtomicLoad(pDevice->bActive);
}

// Collected under the device-list mutex, removed after leaving it.
static ULONG KestrelCollectInactivePS2Devices(tDevice** ppRemove) {
  if (!VERIFY(CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return 0;
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelIsInactivePS2Device;
  ULONG ulCount = KestrelCollectDevices(&walk, QD_INVALID_POS, ppRemove, KESTREL_DEVICE_BATCH_MAX);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return ulCount;
}

void WINAPI KestrelOnPS2DeviceChange(PVOID) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - Entry.\n");
  // Without the link nobody can answer: the devices of a disconnected module stay.
  if (!PS2KbdLinkOpen()) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - The PS/2 link is closed: nothing is asked or removed.\n");
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - Exit.\n");
    return;
  }
  KestrelMarkPS2DevicesInactive();
  // The answer, handled on the notification thread, marks the devices still there.
  PS2KbdSendInfoCommand(PS2_CMD_INFO_REQUEST);
  // A fixed wait that no answer cuts short. A device confirmed after the collection below is not
  // spared.
  Sleep(KESTREL_PS2_SCAN_WAIT_MS);
  // If the link closed during the wait, the answer may never have arrived and the flags would
  // still be clear; going on would remove devices that are present.
  if (!PS2KbdLinkOpen()) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - The PS/2 link closed meanwhile: nothing is removed.\n");
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - Exit.\n");
    return;
  }

  tDevice* removeList[KESTREL_DEVICE_BATCH_MAX];
  ULONG ulCount = KestrelCollectInactivePS2Devices(removeList);
  ULONG ulRemoved = 0;
  for (ULONG i = 0; i < ulCount; ++i) {
    // A missing DeviceRemove entry counts as a failed removal, and the loop goes on to the next
    // device.
    BOOL bStatus = g_pDevMgrApi->DeviceRemove != NULL &&
                   g_pDevMgrApi->DeviceRemove(UMD_KESTREL, removeList[i], QD_REMOVE_NOT_FOUND);
    ASSERT(bStatus);
    if (bStatus) ++ulRemoved;
  }
  // Skipped when no removal succeeded, so an uneventful scan leaves the remembered model alone.
  if (ulRemoved > 0) PS2KbdForgetPreviousModel();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - %d device(s) removed.\n", (int)ulRemoved);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOnPS2DeviceChange - Exit.\n");
}
