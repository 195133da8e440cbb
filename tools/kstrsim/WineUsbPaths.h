// The USB device paths of the Wine bench (WineUsbPaths.cpp): receivers with their
// keyboard's interfaces, and corded keyboards, as children of the test bus.
#pragma once
#include "DevicePaths.h"

namespace kstrsim {

// Declaring comes first: it allocates the state behind device.path, which the other receiver
// functions use without a null check. The product id comes from the device's model, or is the
// standard USB receiver's when the model gives none.
bool WineReceiverDeclare(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineReceiverPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineReceiverUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineReceiverSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
// Works unplugged too: the pairing is then only remembered, and the next plug applies it before
// the system starts the receiver.
bool WineReceiverPair(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineReceiverUnpair(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step);
void WineReceiverLocate(ScenarioRun& run, WorldDevice& device);
// These act on the state of the receiver named by device.partner. Unplugging here removes the
// filter and its collections but leaves the receiver on the bus.
bool WinePairedKeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WinePairedKeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WinePairedKeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
void WinePairedKeyboardLocate(ScenarioRun& run, WorldDevice& device);

bool WineKeyboardDeclare(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineKeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineKeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool WineKeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
void WineKeyboardLocate(ScenarioRun& run, WorldDevice& device);

// Frees the state and clears device.path, but unplugs nothing from the bus.
void WineUsbDestroy(ScenarioRun& run, WorldDevice& device);

}  // namespace kstrsim
