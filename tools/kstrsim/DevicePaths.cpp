/*
 * Routes work on a device to the functions of its kind: PathOf picks the row of the bench's table,
 * and the other functions call an entry of that row. A NULL entry gives nullptr, empty interfaces,
 * a skipped device or, in RunDeviceAction, a failed step with the row's reason.
 */
#include "DevicePaths.h"

#include "Bench.h"

namespace kstrsim {

// The last row of a bench's table is the one for names that are not devices.
const DevicePath& PathOf(NameKind kind) {
  size_t count = 0;
  const DevicePath* paths = BenchDevicePaths(&count);
  for (size_t i = 0; i < count; ++i)
    if (paths[i].kind == kind) return paths[i];
  // Callers use the row unchecked, so the table must have at least one.
  return paths[count - 1];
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

// The verb passes the entry as a member pointer, such as &DevicePath::plug, so one lookup and one
// failure text serve them all.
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
