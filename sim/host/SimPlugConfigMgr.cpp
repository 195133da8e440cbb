// Slot 23 pHidD_GetHidGuid and the configuration-manager slots 36-38 of the host,
// answered by HostPnp and recorded like every other host call.
#include "HostPnp.h"
#include "SimHost.h"

namespace {

typedef CONFIGRET(WINAPI* tCmQuery)(PDEVINST, DEVINST, ULONG);

// One recorded configuration-manager query; each slot is this with its own name
// and answer.
template <const char* kName, tCmQuery kQuery>
CONFIGRET WINAPI SimCmRecorded(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, kName, {dnDevInst, ulFlags});
  CONFIGRET result = kQuery(pdnDevInst, dnDevInst, ulFlags);
  SimHostRecordEnd(pHost, seq, result);
  return result;
}

constexpr char kGetParent[] = "CM_Get_Parent";
constexpr char kGetChild[] = "CM_Get_Child";
constexpr char kGetSibling[] = "CM_Get_Sibling";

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
  pHost->api.pCM_Get_Parent = SimCmRecorded<kGetParent, HostCmGetParent>;
  pHost->api.pCM_Slot37 = (PVOID)SimCmRecorded<kGetChild, HostCmGetChild>;
  pHost->api.pCM_Slot38 = (PVOID)SimCmRecorded<kGetSibling, HostCmGetSibling>;
}

void SimPlugConfigMgrRemove(SimHost*) {}
