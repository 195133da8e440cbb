#include "RecordLookup.h"

#include <cctype>

#include "CallRecords.h"
#include "KestrelModule.h"
#include "ProductTable.h"

namespace kstrsim {

namespace {

bool SameText(const char* a, const std::string& b) {
  size_t i = 0;
  for (; i < b.size() && a[i] != '\0'; ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return i == b.size() && a[i] == '\0';
}

bool Claimed(const ScenarioRun& run, uint64_t duid) {
  for (const auto& [name, device] : run.devices)
    if (device.duid == duid) return true;
  return false;
}

// A record the module replaced by one of another model: the name goes to the new one.
bool WasReplaced(ScenarioRun& run, uint64_t duid) {
  if (SimHostFindDevice(run.host, duid) != nullptr) return false;
  const SimCall* removal = RemovalOf(run, duid);
  return removal != nullptr && removal->args[2] == QD_REMOVE_REPLACED;
}

}  // namespace

uint64_t ReceiverRecordOfPath(ScenarioRun& run, const std::string& interfacePath) {
  if (interfacePath.empty()) return 0;
  for (tDevice* pDevice : SimHostDevices(run.host))
    if (pDevice->DeviceType == QD_DEVICETYPE_RECEIVER && KSTRDEVINFO(pDevice) != nullptr &&
        SameText(KSTRDEVINFO(pDevice)->sDeviceName, interfacePath) && !Claimed(run, pDevice->DUID))
      return pDevice->DUID;
  return 0;
}

uint64_t KeyboardRecordOfFilterPath(ScenarioRun& run, const std::string& interfacePath) {
  if (interfacePath.empty()) return 0;
  for (tDevice* pDevice : SimHostDevices(run.host))
    if (pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD && KSTRDEVINFO(pDevice) != nullptr &&
        SameText(KSTRDEVINFO(pDevice)->sDeviceName, interfacePath) && !Claimed(run, pDevice->DUID))
      return pDevice->DUID;
  return 0;
}

void PairedKeyboardLocate(ScenarioRun& run, WorldDevice& device) {
  WorldDevice* receiver = run.Device(device.partner);
  if (device.duid != 0 || receiver == nullptr || receiver->duid == 0 || receiver->partner != device.name) return;
  for (tDevice* pDevice : SimHostDevices(run.host))
    if (pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD && pDevice->ParentDUID == receiver->duid &&
        !Claimed(run, pDevice->DUID))
      device.duid = pDevice->DUID;
}

void PairedInterfaceLocate(ScenarioRun& run, WorldDevice& device, const std::string& filterPath) {
  WorldDevice* receiver = run.Device(device.partner);
  if (receiver == nullptr || receiver->partner != device.name) return;
  if (device.duid != 0 && WasReplaced(run, device.duid)) device.duid = 0;
  if (device.duid == 0) PairedKeyboardLocate(run, device);
  if (device.duid == 0) device.duid = KeyboardRecordOfFilterPath(run, filterPath);
}

uint16_t PairedSubId(uint32_t model) {
  const tProductRow* pRow = model != 0 ? ProductTableFindModel(model) : nullptr;
  return pRow != nullptr && pRow->ulSubID != 0 ? (uint16_t)pRow->ulSubID : (uint16_t)PRODUCT_SUBID_CORDLESS_KEYBOARD_A;
}

WorldDevice& NamePairedKeyboard(ScenarioRun& run, WorldDevice& receiver, const Step& step) {
  const std::string& keyboard = step.Keyword("keyboard")->text;
  WorldDevice& paired = run.devices[keyboard];
  paired.name = keyboard;
  paired.kind = NameKind::PairedKeyboard;
  paired.model = (uint32_t)step.Number("model", 0);
  paired.partner = receiver.name;
  receiver.partner = keyboard;
  return paired;
}

}  // namespace kstrsim
