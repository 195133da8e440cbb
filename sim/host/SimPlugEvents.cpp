// The host's event part: registration storage in the shared main area and slot 10
// (DeviceDispatchEvent), which routes events to the simulated clients and shows
// each dispatch in the timeline.
#include "SimEvents.h"
#include "SimHost.h"
#include "SimRegistrations.h"

static QDSTATUS WINAPI SimRecordedDispatchEvent(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData, PVOID pData,
                                                ULONG ulDataSize) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = 0;
  if (pHost != nullptr)
    seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceDispatchEvent",
                             {pDevice ? pDevice->DUID : 0ull, (ULONGLONG)(ULONG_PTR)pHWEvent, ulEventData,
                              (ULONGLONG)(ULONG_PTR)pData, ulDataSize});
  if (pHost != nullptr && pData != nullptr) SimRecordData(&pHost->recorder, seq, pData, ulDataSize);
  QDSTATUS status = simhost::SimDeviceDispatchEvent(pDevice, pHWEvent, ulEventData, pData, ulDataSize);
  if (pHost != nullptr) SimHostRecordEnd(pHost, seq, status);
  return status;
}

void SimPlugEventsInstall(SimHost* pHost) {
  simhost::EventStorageInit(pHost->pMainShare);
  SimRegistrationsReset(pHost);
  pHost->api.DeviceDispatchEvent = &SimRecordedDispatchEvent;
  pHost->api.DeviceRegisterEvent = &SimDeviceRegisterEvent;
}

void SimPlugEventsRemove(SimHost* pHost) {
  SimRegistrationsReset(pHost);
  pHost->api.DeviceDispatchEvent = nullptr;
  pHost->api.DeviceRegisterEvent = nullptr;
}
