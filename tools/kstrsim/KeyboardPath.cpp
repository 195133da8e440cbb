// USB keyboards in a scenario's world. A corded keyboard is built at its declaration
// and arrives when plugged; the keyboard interface of a receiver belongs to the
// receiver's part of the tree, and `plug` of the paired keyboard brings that
// interface alone, so that it can come before or after its receiver. The module's
// records are found by the filter interface's name, which the module keeps in upper
// case.
#include "KeyboardPath.h"

#include <cctype>

#include "ProductTable.h"
#include "RecordLookup.h"
#include "ScenarioNames.h"
#include "SimHidCollections.h"
#include "SimHidDescriptors.h"
#include "SimKeyboardFilter.h"
#include "SimPnp.h"

namespace kstrsim {

static_assert(sizeof(KeyReport) == SIM_KBDFLT_KEY_REPORT_SIZE, "a runner's report is one filter report");

namespace {

simpnp::UsbKeyboard* KeyboardOf(WorldDevice& device) { return static_cast<simpnp::UsbKeyboard*>(device.path); }

// The receiver part of the tree that holds a paired keyboard's interface.
simpnp::UsbReceiver* ReceiverPartOf(ScenarioRun& run, WorldDevice& device) {
  WorldDevice* receiver = run.Device(device.partner);
  return receiver != nullptr ? static_cast<simpnp::UsbReceiver*>(receiver->path) : nullptr;
}

std::vector<simpnp::InterfaceId> KeyboardInterfaces(simpnp::InterfaceId filter,
                                                    const std::vector<simpnp::InterfaceId>& collections) {
  std::vector<simpnp::InterfaceId> ids = {filter};
  ids.insert(ids.end(), collections.begin(), collections.end());
  return ids;
}

std::vector<simpnp::InterfaceId> InterfacesOf(ScenarioRun& run, WorldDevice& device) {
  if (device.kind == NameKind::UsbKeyboard) {
    simpnp::UsbKeyboard* kb = KeyboardOf(device);
    return KeyboardInterfaces(kb->filterInterface, kb->hidInterfaces);
  }
  simpnp::UsbReceiver* rx = ReceiverPartOf(run, device);
  return rx != nullptr ? KeyboardInterfaces(rx->filterInterface, rx->hidInterfaces)
                       : std::vector<simpnp::InterfaceId>{};
}

simpnp::KeyboardFilter* FilterOf(ScenarioRun& run, WorldDevice& device) {
  if (device.kind == NameKind::UsbKeyboard) return KeyboardOf(device)->filter;
  simpnp::UsbReceiver* rx = ReceiverPartOf(run, device);
  return rx != nullptr ? rx->filter : nullptr;
}

bool ForEachInterface(ScenarioRun& run, WorldDevice& device, simpnp::Delivery (*action)(simpnp::InterfaceId),
                      bool plugged) {
  for (simpnp::InterfaceId id : InterfacesOf(run, device)) action(id);
  device.plugged = plugged;
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

// The name of the collection table row whose descriptor the interface carries.
std::string CollectionKindName(simpnp::InterfaceId id) {
  std::vector<uint8_t> descriptor = simpnp::HidDescriptorOf(id);
  const NameTable* table = FindNameTable("collection");
  for (size_t i = 0; table != nullptr && i < table->count; ++i)
    if (simpnp::HidDescriptor((simpnp::HidCollectionKind)table->rows[i].value) == descriptor)
      return table->rows[i].name;
  return "collection";
}

}  // namespace

std::string CollectionOfPath(const ScenarioRun& run, const std::string& path) {
  std::string wanted = Upper(path);
  for (const auto& [name, device] : run.devices) {
    simpnp::InterfaceId filter = simpnp::kNoInterface;
    const std::vector<simpnp::InterfaceId>* collections = nullptr;
    if (device.kind == NameKind::UsbKeyboard && device.path != nullptr) {
      const auto* kb = static_cast<const simpnp::UsbKeyboard*>(device.path);
      filter = kb->filterInterface;
      collections = &kb->hidInterfaces;
    } else if (device.kind == NameKind::PairedKeyboard) {
      // The receiver's keyboard interfaces belong to the keyboard it is paired with now.
      auto receiver = run.devices.find(device.partner);
      if (receiver == run.devices.end() || receiver->second.path == nullptr || receiver->second.partner != name)
        continue;
      const auto* rx = static_cast<const simpnp::UsbReceiver*>(receiver->second.path);
      filter = rx->filterInterface;
      collections = &rx->hidInterfaces;
    } else {
      continue;
    }
    if (Upper(simpnp::InterfacePath(filter)) == wanted) return name + " filter";
    for (simpnp::InterfaceId id : *collections)
      if (Upper(simpnp::InterfacePath(id)) == wanted) return name + " " + CollectionKindName(id);
  }
  return "";
}

bool KeyboardDeclare(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run;
  simpnp::UsbDeviceOptions options;
  options.present = false;  // built now, arriving when plugged
  const tProductRow* pRow = device.model != 0 ? ProductTableFindModel(device.model) : nullptr;
  options.productId = pRow != nullptr && pRow->usPID != 0 ? pRow->usPID : (USHORT)PRODUCT_PID_USB_CORDED_KEYBOARD;
  if (const Arg* collections = step.Keyword("collections"))
    for (int64_t kind : collections->numbers) options.collectionKinds.push_back((simpnp::HidCollectionKind)kind);
  device.path = new simpnp::UsbKeyboard(simpnp::AddUsbKeyboard(simpnp::AddUsbAncestors().hub, options));
  return true;
}

bool KeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)step;
  // A keyboard arrives with every key up, whatever it held when it left.
  device.heldKeys.clear();
  return ForEachInterface(run, device, simpnp::Arrive, true);
}

bool KeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)step;
  return ForEachInterface(run, device, simpnp::Remove, false);
}

bool KeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)step;
  return ForEachInterface(run, device, simpnp::SurpriseRemove, false);
}

// A report while the filter's notifications are off is not delivered: the filter
// keeps it among its dropped reports, and the timeline shows no key.
bool KeyboardReport(ScenarioRun& run, WorldDevice& device, const KeyReport& report) {
  simpnp::PushKeyReport(FilterOf(run, device), report);
  return true;
}

void KeyboardDestroy(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  delete KeyboardOf(device);
  device.path = nullptr;
}

// A keyboard that is plugged again gets a new record: the name follows it. While it
// has none, the name keeps its last record, which the timeline's removals name.
void KeyboardLocate(ScenarioRun& run, WorldDevice& device) {
  if (uint64_t duid = KeyboardRecordOfFilterPath(run, simpnp::InterfacePath(KeyboardOf(device)->filterInterface)))
    device.duid = duid;
}

simdrv::Driver* KeyboardDriver(ScenarioRun& run, WorldDevice& device) {
  simpnp::KeyboardFilter* filter = FilterOf(run, device);
  return filter != nullptr ? simpnp::KeyboardFilterDriver(filter) : nullptr;
}

DeviceInterfaces KeyboardInterfacesOf(ScenarioRun& run, WorldDevice& device) {
  std::vector<simpnp::InterfaceId> ids = InterfacesOf(run, device);
  DeviceInterfaces out;
  if (ids.empty()) return out;
  out.own = ids.front();
  out.ownClass = simpnp::kKeyboardFilterClassGuid;
  out.hid.assign(ids.begin() + 1, ids.end());
  return out;
}

bool KeyboardInterfacePlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  return KeyboardPlug(run, device, step);
}

bool KeyboardInterfaceUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  return KeyboardUnplug(run, device, step);
}

bool KeyboardInterfaceSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  return KeyboardSurpriseUnplug(run, device, step);
}

bool KeyboardInterfaceKey(ScenarioRun& run, WorldDevice& device, const Step& step) {
  return KeyboardKey(run, device, step);
}

void KeyboardInterfaceLocate(ScenarioRun& run, WorldDevice& device) {
  simpnp::UsbReceiver* rx = ReceiverPartOf(run, device);
  PairedInterfaceLocate(run, device, rx != nullptr ? simpnp::InterfacePath(rx->filterInterface) : std::string());
}

}  // namespace kstrsim
