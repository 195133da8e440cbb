// USB receivers and keyboards on the Wine bench: children of the test bus, built as
// the simulated world builds them. A receiver is its receiver interface, its keyboard
// filter (a child of it) and that filter's HID collections; a corded keyboard is a
// filter of its own with its collections. They are plugged in that order, each once
// the system has started the one before, as the simulated world's interfaces arrive.
#include <cstring>
#include <tuple>

#include "KeyboardPath.h"
#include "ProductTable.h"
#include "RecordLookup.h"
#include "ScenarioNames.h"
#include "SimHidDescriptors.h"
#include "TestDriverClient.h"
#include "WineDevices.h"
#include "WineUsbPaths.h"

namespace kstrsim {

namespace {

constexpr uint8_t kPairedIndex = 1;
// A status record's fields start at this byte; a field not reported reads 0xFF.
constexpr size_t kStatusFieldOffset = 6;
constexpr uint8_t kStatusNotReported = 0xFF;

struct WineUsb {
  uint32_t group = 0;  // the USB device, of which a receiver and its filter are two functions
  uint16_t product = 0;
  uint16_t subId = 0;  // a receiver's paired keyboard (0: none)
  std::vector<simpnp::HidCollectionKind> kinds;
  uint32_t receiver = 0;  // bus ids while plugged
  uint32_t filter = 0;
  std::vector<uint32_t> collections;
  std::string receiverPath, filterPath;
};

WineUsb* UsbOf(WorldDevice& device) { return static_cast<WineUsb*>(device.path); }

// The part of the world a paired keyboard's reports and interfaces belong to.
WineUsb* PartOf(ScenarioRun& run, WorldDevice& device) {
  if (device.kind != NameKind::PairedKeyboard) return UsbOf(device);
  WorldDevice* receiver = run.Device(device.partner);
  return receiver != nullptr ? UsbOf(*receiver) : nullptr;
}

uint16_t ProductOf(uint32_t model, uint16_t otherwise) {
  const tProductRow* pRow = model != 0 ? ProductTableFindModel(model) : nullptr;
  return pRow != nullptr && pRow->usPID != 0 ? (uint16_t)pRow->usPID : otherwise;
}

// As the simulated world's default: a boot keyboard and the standard consumer control.
std::vector<simpnp::HidCollectionKind> KindsOf(const Step& step) {
  std::vector<simpnp::HidCollectionKind> kinds;
  if (const Arg* collections = step.Keyword("collections"))
    for (int64_t kind : collections->numbers) kinds.push_back((simpnp::HidCollectionKind)kind);
  if (kinds.empty()) kinds = {simpnp::HidCollectionKind::BootKeyboard, simpnp::HidCollectionKind::ConsumerControl};
  return kinds;
}

bool Failed(ScenarioRun& run, const Step& step, const std::string& what, const std::string& why) {
  return run.Fail(step, what, why);
}

std::string PathOfBusDevice(uint32_t id) {
  BusDevice device;
  return WineBusDevice(id, &device) ? device.interfacePath : std::string();
}

WineUsb* NewUsb(uint16_t product) {
  static uint32_t lastGroup = 0;
  auto* usb = new WineUsb;
  usb->group = ++lastGroup;
  usb->product = product;
  return usb;
}

// The keyboard filter (of the receiver, if it is plugged) and its collections.
bool PlugKeyboardPart(ScenarioRun& run, const Step& step, WineUsb& usb) {
  if (usb.filter != 0) return true;
  std::string why;
  usb.filter = WinePlug(KSTRTEST_KIND_KEYBOARD_FILTER, usb.receiver, usb.group, usb.product, {}, &why);
  if (usb.filter == 0) return Failed(run, step, "the keyboard filter plugged", why);
  usb.filterPath = PathOfBusDevice(usb.filter);
  for (simpnp::HidCollectionKind kind : usb.kinds) {
    uint32_t id =
        WinePlug(KSTRTEST_KIND_HID_COLLECTION, usb.filter, usb.group, usb.product, simpnp::HidDescriptor(kind), &why);
    if (id == 0) return Failed(run, step, std::string("the HID collection ") + simpnp::HidCollectionName(kind), why);
    usb.collections.push_back(id);
  }
  return true;
}

// The part's devices go in the order they came: with `receiverToo`, everything.
bool Unplug(ScenarioRun& run, const Step& step, WineUsb& usb, bool receiverToo, bool surprise) {
  std::vector<uint32_t> ids;
  if (receiverToo && usb.receiver != 0) ids.push_back(usb.receiver);
  if (usb.filter != 0) ids.push_back(usb.filter);
  ids.insert(ids.end(), usb.collections.begin(), usb.collections.end());
  if (receiverToo) usb.receiver = 0;
  usb.filter = 0;
  usb.collections.clear();
  bool ok = true;
  std::string why;
  for (uint32_t id : ids) ok = WineUnplug(id, surprise, &why) && ok;
  return ok || Failed(run, step, "every device of it removed", why);
}

}  // namespace

bool WineReceiverDeclare(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run;
  WineUsb* usb = NewUsb(ProductOf(device.model, PRODUCT_PID_USB_RECEIVER));
  usb->subId = PairedSubId((uint32_t)step.Number("keyboard-model", 0));
  usb->kinds = KindsOf(Step());
  device.path = usb;
  return true;
}

// The receiver is paired before the system starts it, as the simulated one is paired
// before it arrives: the pairing's records reach nobody, and the module's first look
// at the receiver finds its keyboard.
bool WineReceiverPlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb& usb = *UsbOf(device);
  std::string why;
  auto pair = [&usb](uint32_t id, std::string* pWhy) {
    if (usb.subId == 0 || KstrTestPair(WineControl(), id, usb.subId, kPairedIndex)) return true;
    *pWhy = WineClientError("pairing");
    return false;
  };
  usb.receiver = WinePlug(KSTRTEST_KIND_RECEIVER, 0, usb.group, usb.product, {}, &why, pair);
  if (usb.receiver == 0) return Failed(run, step, "the receiver plugged and paired", why);
  usb.receiverPath = PathOfBusDevice(usb.receiver);
  device.plugged = true;
  return PlugKeyboardPart(run, step, usb);
}

bool WineReceiverUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  device.plugged = false;
  return Unplug(run, step, *UsbOf(device), true, false);
}

bool WineReceiverSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  device.plugged = false;
  return Unplug(run, step, *UsbOf(device), true, true);
}

bool WineReceiverPair(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WorldDevice& paired = NamePairedKeyboard(run, device, step);
  WineUsb& usb = *UsbOf(device);
  usb.subId = PairedSubId(paired.model);
  if (usb.receiver != 0 && !KstrTestPair(WineControl(), usb.receiver, usb.subId, kPairedIndex))
    return Failed(run, step, "the receiver paired", WineClientError("pairing"));
  return true;
}

bool WineReceiverUnpair(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb& usb = *UsbOf(device);
  usb.subId = 0;
  if (usb.receiver != 0 && !KstrTestUnpair(WineControl(), usb.receiver))
    return Failed(run, step, "the receiver unpaired", WineClientError("unpairing"));
  return true;
}

// The fields given change together and the receiver reports its whole state once;
// record= gives the record's bytes from offset 6, those left out not reported.
bool WineReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb& usb = *UsbOf(device);
  if (usb.receiver == 0) return Failed(run, step, "a report of " + device.name, "it is not plugged");
  HANDLE control = WineControl();
  if (const Arg* record = step.Keyword("record")) {
    uint8_t raw[KSTRTEST_STATUS_RECORD_SIZE];
    memset(raw, kStatusNotReported, sizeof(raw));
    for (size_t i = 0; i < record->bytes.size() && kStatusFieldOffset + i < sizeof(raw); ++i)
      raw[kStatusFieldOffset + i] = record->bytes[i];
    return KstrTestSendStatusRecord(control, usb.receiver, raw) ||
           Failed(run, step, "a status record sent", WineClientError("the status record"));
  }
  KSTRTEST_RECEIVER_STATE state = {};
  if (!KstrTestGetReceiver(control, usb.receiver, &state))
    return Failed(run, step, "the receiver's state", WineClientError("reading the receiver"));
  const struct {
    const char* key;
    uint8_t* field;
  } kFields[] = {
      {"battery", &state.Battery},           {"channel", &state.Channel},  {"lock", &state.LockState},
      {"lock-request", &state.DeviceLocked}, {"unlock", &state.Unlock},    {"suspend", &state.Suspend},
      {"power-up", &state.PowerUp},          {"activity", &state.UserAct}, {"device-button", &state.DevBtn},
      {"secure-request", &state.SecLockReq}, {"secured", &state.Secured},  {"flock", &state.FLock},
  };
  for (const auto& f : kFields)
    if (step.Has(f.key)) *f.field = (uint8_t)step.Number(f.key, 0);
  uint32_t flags = KSTRTEST_SET_SEND_RECORD | (step.Has("undefined-key") ? KSTRTEST_SET_UNDEFINED_KEY : 0u);
  return KstrTestSetReceiver(control, usb.receiver, state, flags) ||
         Failed(run, step, "the receiver's report", WineClientError("setting the receiver"));
}

void WineUsbDestroy(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  delete UsbOf(device);
  device.path = nullptr;
}

void WineReceiverLocate(ScenarioRun& run, WorldDevice& device) {
  if (device.duid == 0 && !UsbOf(device)->receiverPath.empty())
    device.duid = ReceiverRecordOfPath(run, UsbOf(device)->receiverPath);
}

bool WineKeyboardDeclare(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run;
  WineUsb* usb = NewUsb(ProductOf(device.model, PRODUCT_PID_USB_CORDED_KEYBOARD));
  usb->kinds = KindsOf(step);
  device.path = usb;
  return true;
}

bool WineKeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  // A keyboard arrives with every key up, whatever it held when it left.
  device.heldKeys.clear();
  device.plugged = true;
  return PlugKeyboardPart(run, step, *UsbOf(device));
}

bool WineKeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  device.plugged = false;
  return Unplug(run, step, *UsbOf(device), true, false);
}

bool WineKeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  device.plugged = false;
  return Unplug(run, step, *UsbOf(device), true, true);
}

void WineKeyboardLocate(ScenarioRun& run, WorldDevice& device) {
  if (uint64_t duid = KeyboardRecordOfFilterPath(run, UsbOf(device)->filterPath)) device.duid = duid;
}

// The paired keyboard's own interfaces: its receiver's filter and collections, which
// may come before the receiver and go without it.
bool WinePairedKeyboardPlug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb* usb = PartOf(run, device);
  if (usb == nullptr) return Failed(run, step, "the keyboard's interfaces plugged", "its receiver is not declared");
  device.heldKeys.clear();
  device.plugged = true;
  return PlugKeyboardPart(run, step, *usb);
}

bool WinePairedKeyboardUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb* usb = PartOf(run, device);
  device.plugged = false;
  return usb == nullptr || Unplug(run, step, *usb, false, false);
}

bool WinePairedKeyboardSurpriseUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  WineUsb* usb = PartOf(run, device);
  device.plugged = false;
  return usb == nullptr || Unplug(run, step, *usb, false, true);
}

void WinePairedKeyboardLocate(ScenarioRun& run, WorldDevice& device) {
  WineUsb* usb = PartOf(run, device);
  PairedInterfaceLocate(run, device, usb != nullptr ? usb->filterPath : std::string());
}

// A report while the filter's notifications are off is dropped, as the simulated
// filter drops it.
bool KeyboardReport(ScenarioRun& run, WorldDevice& device, const KeyReport& report) {
  WineUsb* usb = PartOf(run, device);
  if (usb == nullptr || usb->filter == 0) {
    Step step;
    return run.Fail(step, "a report of " + device.name, "it is not plugged");
  }
  uint8_t bytes[KSTRTEST_KEY_REPORT_SIZE];
  static_assert(sizeof(bytes) == std::tuple_size<KeyReport>::value, "one filter report");
  memcpy(bytes, report.data(), sizeof(bytes));
  if (KstrTestSendKeyReport(WineControl(), usb->filter, bytes, nullptr)) return true;
  Step step;
  return run.Fail(step, "a report of " + device.name, WineClientError("the key report"));
}

// The world's collections by the interface paths the system gave them are not
// known here: handles are named by their number.
std::string CollectionOfPath(const ScenarioRun& run, const std::string& path) {
  (void)run, (void)path;
  return "";
}

}  // namespace kstrsim
