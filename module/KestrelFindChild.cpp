// The children of a receiver: the module's records whose parent it is.
#include "Debug.h"
#include "Kestrel.h"
#include "ListMgr.h"

tDevice* KestrelFindChidDevice(tPosition pos, const tDevice* pParent) {
  if (!VERIFY(pParent != NULL)) return NULL;
  if (pos == QD_INVALID_POS) {
    pos = ListGetFirstPosition(KestrelDeviceList());
  } else if (!ListAssertPosition(g_pDeviceArea, pos)) {
    return NULL;
  }
  while (pos != QD_INVALID_POS) {
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (pDevice != NULL && KestrelIsOwnDevice(pDevice) && pDevice->ParentDUID == pParent->DUID) return pDevice;
  }
  return NULL;
}
