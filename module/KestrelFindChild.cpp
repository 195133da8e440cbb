// The children of a receiver: the module's records whose parent it is.
#include "Debug.h"
#include "Kestrel.h"
#include "ListMgr.h"

static BOOL KestrelIsChildOf(tDevice* pDevice, PVOID pParent) {
  return pDevice->ParentDUID == ((const tDevice*)pParent)->DUID;
}

tDevice* KestrelFindChidDevice(tPosition pos, const tDevice* pParent) {
  if (!VERIFY(pParent != NULL)) return NULL;
  if (pos != QD_INVALID_POS && !ListAssertPosition(g_pDeviceArea, pos)) return NULL;
  tKestrelDeviceWalk walk = {};
  walk.Matches = KestrelIsChildOf;
  walk.pContext = (PVOID)pParent;
  tDevice* pChild = NULL;
  KestrelCollectDevices(&walk, pos, &pChild, 1);
  return pChild;
}
