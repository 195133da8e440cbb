#include "DevicePaths.h"

namespace kstrsim {

namespace {

// One row per kind. Device paths replace their NULLs with their functions.
const DevicePath kPaths[] = {
    {NameKind::Receiver, "not available yet: the USB receiver path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {NameKind::PairedKeyboard, "not available yet: the USB keyboard path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {NameKind::UsbKeyboard, "not available yet: the USB keyboard path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
    {NameKind::Ps2Keyboard, "not available yet: the PS/2 path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {NameKind::Ps2Receiver, "not available yet: the PS/2 path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {NameKind::Ps2PairedKeyboard, "not available yet: the PS/2 path does not exist yet", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr},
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

bool RunDeviceAction(ScenarioRun& run, const Step& step, DeviceAction DevicePath::*entry, const char* what) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  if (device == nullptr) return run.Fail(step, std::string(what) + " of " + name, name + " is not a device");
  const DevicePath& path = PathOf(device->kind);
  DeviceAction action = path.*entry;
  if (action == nullptr)
    return run.Fail(step, std::string(what) + " of " + name + " (" + NameKindText(device->kind) + ")",
                    path.missing);
  return action(run, *device, step);
}

}  // namespace kstrsim
