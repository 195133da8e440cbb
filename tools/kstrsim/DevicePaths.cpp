#include "DevicePaths.h"

#include "KeyboardPath.h"
#include "Ps2Path.h"

namespace kstrsim {

namespace {

// One row per kind. Device paths replace their NULLs with their functions.
const DevicePath kPaths[] = {
    {NameKind::Receiver, "not available for a USB receiver", ReceiverDeclare, ReceiverPlug, ReceiverUnplug,
     ReceiverSurpriseUnplug, nullptr, nullptr, ReceiverState, ReceiverPair, ReceiverUnpair, ReceiverDestroy,
     ReceiverLocate, ReceiverDriver, ReceiverInterfaces},
    {NameKind::PairedKeyboard, "not available for a USB keyboard", nullptr, KeyboardInterfacePlug,
     KeyboardInterfaceUnplug, KeyboardInterfaceSurpriseUnplug, KeyboardInterfaceKey, KeyboardRoller, nullptr, nullptr,
     nullptr, nullptr, KeyboardInterfaceLocate, KeyboardDriver, KeyboardInterfacesOf},
    {NameKind::UsbKeyboard, "not available for a USB keyboard", KeyboardDeclare, KeyboardPlug, KeyboardUnplug,
     KeyboardSurpriseUnplug, KeyboardKey, KeyboardRoller, nullptr, nullptr, nullptr, KeyboardDestroy, KeyboardLocate,
     KeyboardDriver, KeyboardInterfacesOf},
    {NameKind::Ps2Keyboard, "not available: a corded PS/2 keyboard has no receiver", nullptr, Ps2Plug, Ps2Unplug,
     Ps2Unplug, Ps2Key, Ps2Roller, nullptr, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::Ps2Receiver,
     "not available: a PS/2 receiver's keys come from its keyboard, which it changes with ps2-pair", nullptr, Ps2Plug,
     Ps2Unplug, Ps2Unplug, nullptr, nullptr, Ps2ReceiverState, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::Ps2PairedKeyboard, "not available: a PS/2 cordless keyboard comes and goes with its receiver", nullptr,
     nullptr, nullptr, nullptr, Ps2Key, Ps2Roller, nullptr, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::HostDevice, "not available: a host device has no hardware behind it", HostDeviceCreate, nullptr,
     HostDeviceUnplug, HostDeviceUnplug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {NameKind::Client, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const DevicePath& PathOf(NameKind kind) {
  for (const DevicePath& path : kPaths)
    if (path.kind == kind) return path;
  return kPaths[sizeof(kPaths) / sizeof(kPaths[0]) - 1];
}

simdrv::Driver* DriverOfDevice(ScenarioRun& run, WorldDevice& device) {
  const DevicePath& path = PathOf(device.kind);
  return path.driver != nullptr ? path.driver(run, device) : nullptr;
}

DeviceInterfaces InterfacesOfDevice(ScenarioRun& run, WorldDevice& device) {
  const DevicePath& path = PathOf(device.kind);
  return path.interfaces != nullptr ? path.interfaces(run, device) : DeviceInterfaces{};
}

void LocateDevices(ScenarioRun& run) {
  // Twice: a cordless keyboard is found by its receiver's record.
  for (int pass = 0; pass < 2; ++pass)
    for (auto& [name, device] : run.devices)
      if (PathOf(device.kind).locate != nullptr) PathOf(device.kind).locate(run, device);
}

bool RunDeviceAction(ScenarioRun& run, const Step& step, DeviceAction DevicePath::*entry, const char* what) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  if (device == nullptr) return run.Fail(step, std::string(what) + " of " + name, name + " is not a device");
  const DevicePath& path = PathOf(device->kind);
  DeviceAction action = path.*entry;
  if (action == nullptr)
    return run.Fail(step, std::string(what) + " of " + name + " (" + NameKindText(device->kind) + ")", path.missing);
  return action(run, *device, step);
}

}  // namespace kstrsim
