// The USB keyboard paths of the scenario runner (KeyboardPath.cpp): a corded keyboard
// with its filter and HID collections, and the keyboard interface of a receiver,
// which a scenario may plug apart from its receiver.
#pragma once
#include <array>
#include <cstdint>

#include "DevicePaths.h"

namespace kstrsim {

bool KeyboardDeclare(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardKey(ScenarioRun& run, WorldDevice& device, const Step& step);
// A roller turn as the filter's roller reports (id 4), corded and paired keyboards alike.
bool KeyboardRoller(ScenarioRun& run, WorldDevice& device, const Step& step);
// One report of the keyboard's filter, corded or paired, as the filter hands it on:
// its length (5), its id and three data bytes.
using KeyReport = std::array<uint8_t, 5>;
inline KeyReport MakeKeyReport(uint8_t id, uint8_t data0, uint8_t data1 = 0, uint8_t data2 = 0) {
  return KeyReport{(uint8_t)std::tuple_size<KeyReport>::value, id, data0, data1, data2};
}
bool KeyboardReport(ScenarioRun& run, WorldDevice& device, const KeyReport& report);
constexpr uint8_t kKeyMapReportId = 1;
constexpr uint8_t kSleepReportId = 2;
constexpr uint8_t kConsumerReportId = 3;
constexpr uint8_t kRollerReportId = 4;
void KeyboardDestroy(ScenarioRun& run, WorldDevice& device);
void KeyboardLocate(ScenarioRun& run, WorldDevice& device);
// A corded keyboard's filter, or the filter of a paired keyboard's receiver part.
simdrv::Driver* KeyboardDriver(ScenarioRun& run, WorldDevice& device);
DeviceInterfaces KeyboardInterfacesOf(ScenarioRun& run, WorldDevice& device);

// The paired keyboard: its receiver's keyboard filter interface and collections.
bool KeyboardInterfacePlug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step);
bool KeyboardInterfaceKey(ScenarioRun& run, WorldDevice& device, const Step& step);
void KeyboardInterfaceLocate(ScenarioRun& run, WorldDevice& device);

// "K1 consumer" for the path of one of a USB keyboard's interfaces (its filter
// interface is "K1 filter"), "" for a path of none.
std::string CollectionOfPath(const ScenarioRun& run, const std::string& path);

}  // namespace kstrsim
