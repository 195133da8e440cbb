// Configuration-manager answers of the simulated host, from the simulated tree.
#include "HostPnp.h"

#ifndef _WIN32
#include "SimPnp.h"
#endif

// The system's HID device-interface class.
static constexpr GUID kHostHidClassGuid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

#ifndef _WIN32
namespace {

// Finds the child that follows after in the order Children returns, or the first child when after
// is 0. With children 5, 7, 9 and after 7, the test at 7 sets takeNext and 9 is returned; after 9
// the loop ends and the answer is false. A node that is not a child of parent also gives false,
// and found stays unwritten.
bool ChildAt(DEVINST parent, DEVINST after, DEVINST* found) {
  std::vector<simpnp::NodeId> children = simpnp::Children(parent);
  bool takeNext = after == 0;
  for (simpnp::NodeId child : children) {
    if (takeNext) {
      *found = child;
      return true;
    }
    takeNext = child == after;
  }
  return false;
}

}  // namespace
#endif

// The pointer is checked before the flags, so a call wrong in both gets CR_INVALID_POINTER. The
// output is written just on success.
CONFIGRET WINAPI HostCmGetParent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  if (pdnDevInst == NULL) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
#ifndef _WIN32
  simpnp::NodeId parent = simpnp::kNoNode;
  if (simpnp::GetParent(dnDevInst, &parent)) {
    *pdnDevInst = parent;
    return CR_SUCCESS;
  }
#else
  (void)dnDevInst;
#endif
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI HostCmGetChild(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  if (pdnDevInst == NULL) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
#ifndef _WIN32
  DEVINST child = 0;
  if (ChildAt(dnDevInst, 0, &child)) {
    *pdnDevInst = child;
    return CR_SUCCESS;
  }
#else
  (void)dnDevInst;
#endif
  return CR_NO_SUCH_DEVNODE;
}

CONFIGRET WINAPI HostCmGetSibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  if (pdnDevInst == NULL) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
#ifndef _WIN32
  simpnp::NodeId parent = simpnp::kNoNode;
  DEVINST sibling = 0;
  // The sibling is the next child of the same parent. A node without a parent stops at the first
  // test, so ChildAt does not run with kNoNode.
  if (simpnp::GetParent(dnDevInst, &parent) && ChildAt(parent, dnDevInst, &sibling)) {
    *pdnDevInst = sibling;
    return CR_SUCCESS;
  }
#else
  (void)dnDevInst;
#endif
  return CR_NO_SUCH_DEVNODE;
}

void WINAPI HostHidGetHidGuid(LPGUID pHidGuid) {
  if (pHidGuid != NULL) *pHidGuid = kHostHidClassGuid;
}

void HostPnpFillSlots(tDevMgrApi* pApi) {
  if (pApi == NULL) return;
  pApi->pHidD_GetHidGuid = HostHidGetHidGuid;
  pApi->pCM_Get_Parent = HostCmGetParent;
  // These two slots are untyped, so the cast hides the signature from the compiler: a caller has
  // to cast back to exactly this function type.
  pApi->pCM_Slot37 = (PVOID)HostCmGetChild;
  pApi->pCM_Slot38 = (PVOID)HostCmGetSibling;
}
