// The one walk of the device list: the frame's scans, removals and lookups collect
// with it what they work on after leaving the device-list region.
#include "KestrelCore.h"
#include "ListMgr.h"

ULONG KestrelCollectDevices(const tKestrelDeviceWalk* pWalk, tPosition pos, tDevice** ppFound, ULONG ulMax) {
  if (pos == QD_INVALID_POS) pos = ListGetFirstPosition(KestrelDeviceList());
  ULONG ulCount = 0;
  bool bVisits = pWalk->VisitItem != NULL || pWalk->Visit != NULL;
  while (pos != QD_INVALID_POS && (ulCount < ulMax || bVisits)) {
    if (pWalk->VisitItem != NULL) pWalk->VisitItem(pos, pWalk->pContext);
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (pDevice == NULL) break;
    if (!KestrelIsOwnDevice(pDevice)) continue;
    if (pWalk->Visit != NULL) pWalk->Visit(pDevice, pWalk->pContext);
    if (ulCount == ulMax) continue;
    if (pWalk->Matches == NULL || pWalk->Matches(pDevice, pWalk->pContext)) ppFound[ulCount++] = pDevice;
  }
  return ulCount;
}
