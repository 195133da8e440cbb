// The Wine bench's devices: the children of the test bus, plugged and unplugged
// through its control device, and the device tree the bench's host answers from.
// Wine 8.0's configuration manager cannot say a device's parent (CM_Get_Parent is a
// stub) and numbers DEVINSTs anew for each device-information set, so the host's
// tree queries answer from the bus's own record of what belongs to what, keyed by
// instance id, and give back the number the module last asked about for a device.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ScenarioRun.h"

namespace kstrsim {

constexpr uint16_t kWineVendorId = 0x0D5A;

// One child of the test bus as the bench plugged it.
struct BusDevice {
  uint32_t id = 0;
  uint32_t kind = 0;    // KSTRTEST_KIND_*
  uint32_t parent = 0;  // the bus id of the device it belongs to (0: none)
  uint32_t group = 0;   // the USB device it is a function of (a receiver's two functions share one)
  std::string instanceId;
  std::string interfacePath;  // "" for a HID device (its collection is the HID class's)
};

// A run starts with nothing plugged; the control device is opened at the first plug.
void WineDevicesBegin();
// Unplugs whatever the run left plugged and closes the control device.
void WineDevicesEnd();

// What is done to a plugged device before the system starts it; false (with *why
// said) unplugs it again.
using BeforeStart = std::function<bool(uint32_t id, std::string* why)>;

// Plugs a device and waits until the system has started it (its interface is on),
// so that devices arrive in the order they are plugged. 0 on failure, *why says it.
uint32_t WinePlug(uint32_t kind, uint32_t parent, uint32_t group, uint16_t productId,
                  const std::vector<uint8_t>& descriptor, std::string* why, const BeforeStart& beforeStart = {});
// Removes it, orderly or by surprise, and waits until the system has taken it away.
bool WineUnplug(uint32_t id, bool surprise, std::string* why);
bool WineBusDevice(uint32_t id, BusDevice* pDevice);
// The control device, for the requests the device paths make themselves
// (INVALID_HANDLE_VALUE when the bus is not there).
HANDLE WineControl();

// The reason of the client's last failure, as a sentence.
std::string WineClientError(const char* what);

// Hands the host's tree queries to the bus's tree (after the host is made).
void WineDevicesInstallTree(SimHost* pHost);
// The host's HID slots from the platform's HID library, and the tree (WineHostSlots.cpp).
bool WineInstallHostSlots(SimHost* pHost, std::string* why);

}  // namespace kstrsim
