// What each kind of device in a scenario's world does for the verbs that act on
// devices. The device path of a kind fills in its row (DevicePaths.cpp); an entry
// left NULL makes the verb fail at run time with the row's reason, so that a
// scenario that asks a device for what it cannot do says why.
#pragma once
#include <cstdint>
#include <vector>

#include "ScenarioRun.h"

namespace kstrsim {

// A device's own interface (its id in the world's tree, 0 for none, and its class)
// and its HID collections.
struct DeviceInterfaces {
  uint32_t own = 0;
  GUID ownClass{};
  std::vector<uint32_t> hid;
};

using DeviceAction = bool (*)(ScenarioRun& run, WorldDevice& device, const Step& step);

struct DevicePath {
  NameKind kind;
  const char* missing;   // the answer of a NULL entry ("not available: ...")
  DeviceAction declare;  // builds the device's part of the world (nodes, interfaces, drivers)
  DeviceAction plug;
  DeviceAction unplug;  // orderly removal
  DeviceAction surpriseUnplug;
  DeviceAction key;            // step: device, bytes (a report, checked by CheckKey)
  DeviceAction roller;         // step: device, delta
  DeviceAction receiverState;  // step: device, field=value...
  DeviceAction pair;           // step: receiver, keyboard=, model=
  DeviceAction unpair;
  void (*destroy)(ScenarioRun& run, WorldDevice& device);  // at the end of the scenario
  // Sets the device's duid once the module has entered it on its own (after a
  // settle); NULL for paths that know it when they act.
  void (*locate)(ScenarioRun& run, WorldDevice& device) = nullptr;
  // The simulated driver that serves the module's requests to the device (its
  // scripts, holds and history); nullptr when it has none (yet).
  simdrv::Driver* (*driver)(ScenarioRun& run, WorldDevice& device) = nullptr;
  // The device's interfaces in the tree; empty for a device without any.
  DeviceInterfaces (*interfaces)(ScenarioRun& run, WorldDevice& device) = nullptr;
};

const DevicePath& PathOf(NameKind kind);
// The driver and the interfaces of a device by its path (nullptr, none).
simdrv::Driver* DriverOfDevice(ScenarioRun& run, WorldDevice& device);
DeviceInterfaces InterfacesOfDevice(ScenarioRun& run, WorldDevice& device);

// Each device not yet named by its host record asks its path to find it.
void LocateDevices(ScenarioRun& run);

// Runs one entry of the device's path, or fails the step with the row's reason.
bool RunDeviceAction(ScenarioRun& run, const Step& step, DeviceAction DevicePath::*entry, const char* what);

// ReceiverPath.cpp: a USB receiver, its driver and its pairing; the paired keyboard
// is known by its parent.
bool ReceiverDeclare(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverPair(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverUnpair(ScenarioRun& run, WorldDevice& device, const Step& step);
bool ReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step);
void ReceiverDestroy(ScenarioRun& run, WorldDevice& device);
void ReceiverLocate(ScenarioRun& run, WorldDevice& device);
simdrv::Driver* ReceiverDriver(ScenarioRun& run, WorldDevice& device);
DeviceInterfaces ReceiverInterfaces(ScenarioRun& run, WorldDevice& device);

// HostDevice.cpp: the records a scenario enters in the host's list itself.
bool HostDeviceCreate(ScenarioRun& run, WorldDevice& device, const Step& step);
bool HostDeviceUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);

}  // namespace kstrsim
