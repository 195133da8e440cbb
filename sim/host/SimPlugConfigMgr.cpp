// Slot 23 pHidD_GetHidGuid and the configuration-manager slots 36-38 of the host,
// answered by HostPnp and recorded like every other host call.
#include "HostPnp.h"
#include "SimHost.h"

namespace {

CONFIGRET WINAPI SimCmGetParent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "CM_Get_Parent", {dnDevInst, ulFlags});
  CONFIGRET result = HostCmGetParent(pdnDevInst, dnDevInst, ulFlags);
  SimHostRecordEnd(pHost, seq, result);
  return result;
}

CONFIGRET WINAPI SimCmGetChild(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "CM_Get_Child", {dnDevInst, ulFlags});
  CONFIGRET result = HostCmGetChild(pdnDevInst, dnDevInst, ulFlags);
  SimHostRecordEnd(pHost, seq, result);
  return result;
}

CONFIGRET WINAPI SimCmGetSibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "CM_Get_Sibling", {dnDevInst, ulFlags});
  CONFIGRET result = HostCmGetSibling(pdnDevInst, dnDevInst, ulFlags);
  SimHostRecordEnd(pHost, seq, result);
  return result;
}

void WINAPI SimHidGetHidGuid(LPGUID pHidGuid) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidD_GetHidGuid", {});
  HostHidGetHidGuid(pHidGuid);
  SimHostRecordEnd(pHost, seq, 0);
}

}  // namespace

void SimPlugConfigMgrInstall(SimHost* pHost) {
  if (pHost == nullptr) return;
  pHost->api.pHidD_GetHidGuid = SimHidGetHidGuid;
  pHost->api.pCM_Get_Parent = SimCmGetParent;
  pHost->api.pCM_Slot37 = (PVOID)SimCmGetChild;
  pHost->api.pCM_Slot38 = (PVOID)SimCmGetSibling;
}

void SimPlugConfigMgrRemove(SimHost*) {}
