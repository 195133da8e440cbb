// Registrations made through the host: a client's, and the callback registration
// of slot 11 (DeviceRegisterEvent). Each is the host's record in the shared main
// area, routed for its codes on the device (SimEvents.h). When the host removes a
// device, the routes on it go, and so do the callback registrations it made.
//
// The host's rule, which the module's single registration slot per kind of event
// relies on: the host aggregates the registrations of its clients.
// - Only the first registration of an event code on a device is registered with
//   the module (KestrelRegisterEvent). A registration whose codes are all new goes
//   to the module as it is; one that adds new codes to codes already registered
//   goes as a record of the host's own holding only the new ones; one that adds
//   none does not reach the module at all.
// - A registration the module refuses is withdrawn again and holds nothing, so the
//   next registration of its codes goes to the module.
// - A code is withdrawn from the module (KestrelUnregisterEvent) only when the last
//   registration of it on the device goes. Until then the record the module holds
//   for it stays, routed to nobody once its own client has withdrawn, so that every
//   event the module dispatches with it reaches each remaining registration of the
//   code on the device, in registration order (the routing of SimEvents.h).
#pragma once
#include <vector>

#include "SimEvents.h"
#include "SimHost.h"

// The module's answer; *ppHWEvent (may be NULL) gets the record when it is kept.
QDSTATUS SimHostRegisterEvent(SimHost* pHost, tDevice* pDevice, const std::vector<simhost::EventItemEntry>& items,
                              simhost::tEventCallback pCallback, tHWEvent** ppHWEvent);
// The record's withdrawal: the module's KestrelUnregisterEvent for each of its codes
// that has no other registration on the device, then the record goes (or stays
// routed to nobody while the module holds it); the answer of the last withdrawal
// from the module, QD_SUCCESS when none was needed.
QDSTATUS SimHostUnregisterEvent(SimHost* pHost, tDevice* pDevice, tHWEvent* pHWEvent);
// The registrations made through the host and still kept on the device.
size_t SimHostRegistrationCount(SimHost* pHost, ULONGLONG DUID);

// Test switch of slot 11: while not QD_SUCCESS, DeviceRegisterEvent refuses with
// this status and registers nothing.
void SimHostSetRegisterEventRefusal(SimHost* pHost, QDSTATUS status);

// Slot 11 and the host's removal of a device (SimPlugEvents.cpp, SimDeviceRemove).
QDSTATUS WINAPI SimDeviceRegisterEvent(tDevice* pDevice, PVOID pRequest, PVOID pOut, ULONG ulReserved1,
                                       ULONG ulReserved2);
void SimRegistrationsDeviceRemoved(SimHost* pHost, ULONGLONG DUID);
void SimRegistrationsReset(SimHost* pHost);
