// The lookup of a PS/2 device of the module by model.
#include "Debug.h"
#include "KestrelCore.h"
#include "SynchMgr.h"

namespace {
struct tPS2Ids {
  ULONG ulId;
  ULONG ulSubId;
  ULONG ulLockId;  // KestrelGetPS2Device: the lock the match is taken with
};
}  // namespace

static BOOL KestrelHasPS2Ids(tDevice* pDevice, PVOID pContext) {
  const tPS2Ids* pIds = (const tPS2Ids*)pContext;
  if (!KestrelIsOwnPS2Device(pDevice)) return FALSE;
  const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  return (pIds->ulId == KESTREL_PS2_ANY_ID || pInfo->ulDeviceID == pIds->ulId) &&
         (pIds->ulSubId == KESTREL_PS2_ANY_ID || pInfo->ulSubDeviceID == pIds->ulSubId);
}

static BOOL KestrelPinPS2Ids(tDevice* pDevice, PVOID pContext) {
  const tPS2Ids* pIds = (const tPS2Ids*)pContext;
  return KestrelHasPS2Ids(pDevice, pContext) && AcquireRemoveLock(UMD_KESTREL, pIds->ulLockId, pDevice);
}

tDevice* KestrelGetPS2Device(ULONG ulId, ULONG ulSubId, ULONG ulLockId) {
  tPS2Ids ids = {ulId, ulSubId, ulLockId};
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelPinPS2Ids;
  walk.pContext = &ids;
  tDevice* pDevice = NULL;
  if (!VERIFY(g_pGbl != NULL && CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL))) return NULL;
  ULONG ulFound = KestrelCollectDevices(&walk, QD_INVALID_POS, &pDevice, 1);
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  if (ulFound == 0) return NULL;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelFindPS2Device - Found Id:%d SubId:%d.\n", (int)ulId, (int)ulSubId);
  return pDevice;
}

tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId) {
  tPS2Ids ids = {ulId, ulSubId, 0};
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelHasPS2Ids;
  walk.pContext = &ids;
  tDevice* pDevice = NULL;
  if (KestrelCollectDevices(&walk, QD_INVALID_POS, &pDevice, 1) == 0) return NULL;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelFindPS2Device - Found Id:%d SubId:%d.\n", (int)ulId, (int)ulSubId);
  return pDevice;
}
