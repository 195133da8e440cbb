// The USB receiver's device path in a scenario's world: the receiver and its
// interfaces in the simulated tree, its receiver driver, and the pairing that the
// driver reports. The module's records are found again by the receiver's
// interface path and, for the paired keyboard, by its parent.
#include "DevicePaths.h"
#include "ProductTable.h"
#include "RecordLookup.h"
#include "SimPnp.h"
#include "SimReceiver.h"

namespace kstrsim {

namespace {

simpnp::UsbReceiver* ReceiverOf(WorldDevice& device) { return static_cast<simpnp::UsbReceiver*>(device.path); }

std::vector<simpnp::InterfaceId> InterfacesOf(const simpnp::UsbReceiver& rx) {
  std::vector<simpnp::InterfaceId> ids = {rx.receiverInterface, rx.filterInterface};
  ids.insert(ids.end(), rx.hidInterfaces.begin(), rx.hidInterfaces.end());
  return ids;
}

// Every interface of the receiver comes or goes.
bool Change(WorldDevice& device, simpnp::Delivery (*change)(simpnp::InterfaceId), bool plugged) {
  for (simpnp::InterfaceId id : InterfacesOf(*ReceiverOf(device))) change(id);
  device.plugged = plugged;
  return true;
}

}  // namespace

bool ReceiverDeclare(ScenarioRun& run, WorldDevice& device, const Step& step) {
  simpnp::UsbDeviceOptions options;
  options.present = false;  // built now, arriving when plugged
  const tProductRow* pRow = device.model != 0 ? ProductTableFindModel(device.model) : nullptr;
  if (pRow != nullptr) options.productId = pRow->usPID;
  auto* rx = new simpnp::UsbReceiver(simpnp::AddUsbReceiver(simpnp::AddUsbAncestors().hub, options));
  device.path = rx;
  simrcv::Pair(rx->receiverInterface, PairedSubId((uint32_t)step.Number("keyboard-model", 0)));
  (void)run;
  return true;
}

bool ReceiverPlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run, (void)step;
  return Change(device, simpnp::Arrive, true);
}

bool ReceiverUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run, (void)step;
  return Change(device, simpnp::Remove, false);
}

bool ReceiverSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run, (void)step;
  return Change(device, simpnp::SurpriseRemove, false);
}

bool ReceiverPair(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WorldDevice& paired = NamePairedKeyboard(run, device, step);
  simrcv::Pair(ReceiverOf(device)->receiverInterface, PairedSubId(paired.model));
  return true;
}

bool ReceiverUnpair(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run, (void)step;
  simrcv::Unpair(ReceiverOf(device)->receiverInterface);
  return true;
}

// The fields given change together and the receiver reports them in one record;
// record= gives the record's state bytes (from its offset 6) as they are, every
// byte left out not reported.
bool ReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run;
  simpnp::InterfaceId id = ReceiverOf(device)->receiverInterface;
  if (const Arg* record = step.Keyword("record")) {
    simrcv::StatusRecord raw{};
    for (size_t i = simrcv::kStatusFieldOffset; i < raw.size(); ++i) {
      size_t at = i - simrcv::kStatusFieldOffset;
      raw[i] = at < record->bytes.size() ? record->bytes[at] : simrcv::kNotReported;
    }
    simrcv::SendRecord(id, raw);
    return true;
  }
  static const struct {
    const char* key;
    simrcv::Status field;
  } kFields[] = {
      {"battery", simrcv::Status::Battery},      {"channel", simrcv::Status::Channel},
      {"lock", simrcv::Status::LockState},       {"lock-request", simrcv::Status::DeviceLocked},
      {"unlock", simrcv::Status::Unlock},        {"suspend", simrcv::Status::Suspend},
      {"power-up", simrcv::Status::PowerUp},     {"activity", simrcv::Status::UserAct},
      {"device-button", simrcv::Status::DevBtn}, {"secure-request", simrcv::Status::SecLockReq},
      {"secured", simrcv::Status::Secured},      {"flock", simrcv::Status::FLock},
  };
  std::vector<std::pair<simrcv::Status, BYTE>> changes;
  for (const auto& f : kFields)
    if (step.Has(f.key)) changes.emplace_back(f.field, (BYTE)step.Number(f.key, 0));
  if (step.Has("undefined-key")) changes.emplace_back(simrcv::Status::UndefinedKey, 1);
  simrcv::SetStatuses(id, changes);
  return true;
}

// A receiver the module removed and found again gets a new record: the name
// follows it. While it has none, the name keeps its last record.
void ReceiverLocate(ScenarioRun& run, WorldDevice& device) {
  if (device.duid != 0 && SimHostFindDevice(run.host, device.duid) != nullptr) return;
  if (uint64_t duid = ReceiverRecordOfPath(run, simpnp::InterfacePath(ReceiverOf(device)->receiverInterface)))
    device.duid = duid;
}

simdrv::Driver* ReceiverDriver(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  return simrcv::DriverOf(ReceiverOf(device)->receiverInterface);
}

// The keyboard filter and the HID collections belong to the paired keyboard.
DeviceInterfaces ReceiverInterfaces(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  DeviceInterfaces out;
  out.own = ReceiverOf(device)->receiverInterface;
  out.ownClass = simpnp::kReceiverClassGuid;
  return out;
}

void ReceiverDestroy(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  delete ReceiverOf(device);
  device.path = nullptr;
}

}  // namespace kstrsim
