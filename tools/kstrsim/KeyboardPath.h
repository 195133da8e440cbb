// The USB keyboard paths of the scenario runner (KeyboardPath.cpp): a corded keyboard
// with its filter and HID collections, and the keyboard interface of a receiver,
// which a scenario may plug apart from its receiver.
#pragma once
#include "DevicePaths.h"

namespace kstrsim {

bool KeyboardDeclare(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardKey(ScenarioRun& run, WorldDevice& device, const Step& step);
void KeyboardDestroy(ScenarioRun& run, WorldDevice& device);
void KeyboardLocate(ScenarioRun& run, WorldDevice& device);

// The paired keyboard: its receiver's keyboard filter interface and collections.
bool KeyboardInterfacePlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceKey(ScenarioRun& run, WorldDevice& device, const Step& step);
void KeyboardInterfaceLocate(ScenarioRun& run, WorldDevice& device);

}  // namespace kstrsim
