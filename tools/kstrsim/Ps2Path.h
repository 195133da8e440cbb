// The PS/2 device path of the scenario runner (Ps2Path.cpp) and the PS/2 verbs
// (Ps2Verbs.cpp).
#pragma once
#include "DevicePaths.h"
#include "KestrelPlatform.h"

namespace kstrsim {

bool Ps2Plug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool Ps2Unplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool Ps2ReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step);
// Keys and roller turns of the keyboard on the port (all its events pass the one port).
bool Ps2Key(ScenarioRun& run, WorldDevice& device, const Step& step);
bool Ps2Roller(ScenarioRun& run, WorldDevice& device, const Step& step);
void Ps2Destroy(ScenarioRun& run, WorldDevice& device);
// Names the host's record of a PS/2 device once the module has entered it.
void Ps2Locate(ScenarioRun& run, WorldDevice& device);
// The i8042 filter driver of the port, which every PS/2 device's requests reach.
simdrv::Driver* Ps2Driver(ScenarioRun& run, WorldDevice& device);
// A sub-device id of the product table in the keyboard's own numbering.
USHORT Ps2ReportedSubModel(ULONG ulSubId);

}  // namespace kstrsim
