// Device-node chains: a node and its ancestors, from the configuration manager
// that the host hands over.
#include "Debug.h"
#include "WndMgr.h"

ULONG WndBuildDeviceTree(const tDevMgrApi* pDevMgrApi, ULONG ulDevNode, ULONG* pDeviceNode, ULONG ulTreeSize) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndBuildDeviceTree - 0x%08X - %d.\n", ulDevNode, (int)ulTreeSize);
  ASSERT(ulTreeSize > 1);

  if (pDevMgrApi == NULL || pDevMgrApi->pCM_Get_Parent == NULL || pDevMgrApi->pCM_Slot37 == NULL ||
      pDevMgrApi->pCM_Slot38 == NULL || pDeviceNode == NULL || ulTreeSize == 0) {
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndBuildDeviceTree - %d.\n", 0);
    return 0;
  }

  ULONG ulLimit = ulTreeSize < WND_DEVICE_TREE_MAX ? ulTreeSize : WND_DEVICE_TREE_MAX;
  ULONG ulCount = 0;
  pDeviceNode[ulCount++] = ulDevNode;
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndBuildDeviceTree - DeviceNode[ 0 ] = 0x%08X.\n", ulDevNode);
  while (ulCount < ulLimit) {
    DEVINST parent = 0;
    // The root has no parent: the chain ends there.
    if (pDevMgrApi->pCM_Get_Parent(&parent, pDeviceNode[ulCount - 1], 0) != 0) break;
    pDeviceNode[ulCount] = parent;
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndBuildDeviceTree - DeviceNode[ %d ] = 0x%08X.\n", (int)ulCount, parent);
    ++ulCount;
  }
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndBuildDeviceTree - %d.\n", (int)ulCount);
  return ulCount;
}
