// The host's records of the scenario's USB devices, found by what the module keeps
// in them (the interface path it opened, its parent's record), the same on every
// bench: each bench only says which paths its devices have.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// The receiver record not yet named whose device name is this interface path (letter
// case aside), 0 when none.
uint64_t ReceiverRecordOfPath(ScenarioRun& run, const std::string& interfacePath);
// The keyboard record not yet named whose device name is this filter interface's path
// (the module keeps it in upper case), 0 when none.
uint64_t KeyboardRecordOfFilterPath(ScenarioRun& run, const std::string& interfacePath);
// A receiver's current keyboard: the record whose parent is the receiver's.
void PairedKeyboardLocate(ScenarioRun& run, WorldDevice& device);
// A paired keyboard's name: its record by parent, or, while the receiver is not known
// yet, the record of the receiver's keyboard filter at `filterPath`; a record replaced
// by one of the paired model hands the name on.
void PairedInterfaceLocate(ScenarioRun& run, WorldDevice& device, const std::string& filterPath);

// The sub-device id of a keyboard model of the host's table; the first cordless
// model when the scenario names none.
uint16_t PairedSubId(uint32_t model);
// The new keyboard a receiver pairs is a name of its own (the step's keyboard= and
// model=): the record of the old one goes, a record of the new one comes.
WorldDevice& NamePairedKeyboard(ScenarioRun& run, WorldDevice& receiver, const Step& step);

}  // namespace kstrsim
