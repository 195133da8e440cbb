// The HID collections of the simulated world: each HID-class interface that carries
// a report descriptor is served at its path, so that opening the path gives a handle
// whose preparsed data the simulated host's HidD_GetPreparsedData can make.
#pragma once
#include <cstdint>
#include <vector>

#include "SimDriver.h"
#include "SimHidDescriptors.h"
#include "SimPnp.h"

namespace simpnp {

// Serves the interface's path with this descriptor (replacing an earlier one).
KWIN32_TESTAPI void SetHidDescriptor(InterfaceId id, const std::vector<uint8_t>& descriptor);
KWIN32_TESTAPI void SetHidCollection(InterfaceId id, HidCollectionKind kind);
// The descriptor the interface carries; empty for one without.
KWIN32_TESTAPI std::vector<uint8_t> HidDescriptorOf(InterfaceId id);
// False: opening the path fails with ERROR_FILE_NOT_FOUND; true restores it.
KWIN32_TESTAPI void SetHidOpenable(InterfaceId id, bool openable);
// The driver behind the interface's path (its history, scripts and switches); NULL
// for an interface without a descriptor.
KWIN32_TESTAPI simdrv::Driver* HidCollectionDriver(InterfaceId id);

namespace detail {
// Called by Reset: every collection stops being served.
void ResetHidCollections();
}  // namespace detail

}  // namespace simpnp
