// Registrations made through the host: a client's, and the callback registration
// of slot 11 (DeviceRegisterEvent). Each is the host's record in the shared main
// area, routed for its codes on the device (SimEvents.h), and registered with the
// module that created the device through its KestrelRegisterEvent export. A
// registration the module refuses is withdrawn again. When the host removes a
// device, the routes on it go, and so do the callback registrations it made.
#pragma once
#include <vector>

#include "SimEvents.h"
#include "SimHost.h"

// The module's answer; *ppHWEvent (may be NULL) gets the record when it is kept.
QDSTATUS SimHostRegisterEvent(SimHost* pHost, tDevice* pDevice, const std::vector<simhost::EventItemEntry>& items,
                              simhost::tEventCallback pCallback, tHWEvent** ppHWEvent);
// The module's KestrelUnregisterEvent for each code of the record, then the record
// goes; the answer of the last withdrawal.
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
