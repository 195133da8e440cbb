// The lookup of a PS/2 device of the module by model.
#include "Debug.h"
#include "KestrelCore.h"

namespace {
struct tPS2Ids {
  ULONG ulId;
  ULONG ulSubId;
};
}  // namespace

static BOOL KestrelHasPS2Ids(tDevice* pDevice, PVOID pContext) {
  const tPS2Ids* pIds = (const tPS2Ids*)pContext;
  if (!KestrelIsOwnPS2Device(pDevice)) return FALSE;
  const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  return (pIds->ulId == KESTREL_PS2_ANY_ID || pInfo->ulDeviceID == pIds->ulId) &&
         (pIds->ulSubId == KESTREL_PS2_ANY_ID || pInfo->ulSubDeviceID == pIds->ulSubId);
}

tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId) {
  tPS2Ids ids = {ulId, ulSubId};
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelHasPS2Ids;
  walk.pContext = &ids;
  tDevice* pDevice = NULL;
  if (KestrelCollectDevices(&walk, QD_INVALID_POS, &pDevice, 1) == 0) return NULL;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelFindPS2Device - Found Id:%d SubId:%d.\n", (int)ulId, (int)ulSubId);
  return pDevice;
}
