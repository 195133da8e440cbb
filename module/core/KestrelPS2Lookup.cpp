// The lookup of a PS/2 device of the module by model.
#include "Debug.h"
#include "KestrelCore.h"
#include "ListMgr.h"

tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId) {
  tPosition pos = ListGetFirstPosition(KestrelDeviceList());
  while (pos != QD_INVALID_POS) {
    tDevice* pDevice = (tDevice*)ListGetAtMoveNext(g_pDeviceArea, KestrelDeviceList(), &pos);
    if (!KestrelIsOwnPS2Device(pDevice)) continue;
    const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
    if ((ulId == KESTREL_PS2_ANY_ID || pInfo->ulDeviceID == ulId) &&
        (ulSubId == KESTREL_PS2_ANY_ID || pInfo->ulSubDeviceID == ulSubId)) {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelFindPS2Device - Found Id:%d SubId:%d.\n", (int)ulId, (int)ulSubId);
      return pDevice;
    }
  }
  return NULL;
}
