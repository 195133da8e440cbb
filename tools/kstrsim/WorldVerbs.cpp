// The world's devices: declarations and what happens to them. Each action goes to
// the device path of the device's kind (DevicePaths.cpp).
#include "Bench.h"
#include "DevicePaths.h"
#include "ScenarioNames.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

constexpr size_t kUsbKeyReportSize = 5;
constexpr size_t kPs2KeyBytesMax = 4;

bool IsReceiver(NameKind kind) { return kind == NameKind::Receiver || kind == NameKind::Ps2Receiver; }

// A name not declared so far reads as Client, which is neither a keyboard nor a receiver, so the
// checks below refuse it without a separate test for unknown names.
NameKind KindOf(const ParseState& state, const std::string& name) {
  auto it = state.names.find(name);
  return it == state.names.end() ? NameKind::Client : it->second;
}

}  // namespace

// The checks return an empty string to accept a step, otherwise the message, with *column set to
// the argument at fault. Here a receiver `r` with keyboard=r is refused, since both would share
// one entry in run.devices.
std::string CheckReceiverDeclaration(ParseState& state, const Step& step, int* column) {
  const Arg* keyboard = step.Keyword("keyboard");
  if (keyboard->text == step.Positional(0)->text) {
    *column = keyboard->column;
    return "a receiver and its keyboard need two names";
  }
  state.paired[step.Positional(0)->text] = keyboard->text;
  return "";
}

// A USB key report is the filter driver's 5 bytes; a PS/2 key is the scan-code
// bytes of one transition as the i8042 filter passes them.
std::string CheckKey(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  const Arg* bytes = step.Positional(1);
  NameKind kind = KindOf(state, device->text);
  *column = bytes->column;
  if (kind == NameKind::UsbKeyboard || kind == NameKind::PairedKeyboard) {
    // Exact for USB, where the filter's report has a fixed size: 4 or 6 bytes are refused alike.
    if (bytes->bytes.size() != kUsbKeyReportSize)
      return "a USB key report is 5 bytes, not " + std::to_string(bytes->bytes.size());
  } else if (kind == NameKind::Ps2Keyboard || kind == NameKind::Ps2PairedKeyboard) {
    // Only an upper limit, as transitions differ in length: 2 bytes pass, 5 are refused.
    if (bytes->bytes.size() > kPs2KeyBytesMax)
      return "a PS/2 key is at most 4 scan-code bytes, not " + std::to_string(bytes->bytes.size());
  } else {
    *column = device->column;
    // The fault is now the device and not its bytes, so the column set above is moved back to the
    // name.
    return device->text + " is a " + NameKindText(kind) + ": only keyboards send keys";
  }
  return "";
}

std::string CheckReceiverState(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  *column = device->column;
  if (!IsReceiver(KindOf(state, device->text))) return device->text + " is not a receiver";
  // The device name counts as an argument, so fewer than 2 means that no field was given.
  if (step.args.size() < 2) return "receiver-state needs at least one field (battery=, channel=, ... or record=)";
  return "";
}

// Narrower than IsReceiver: a PS/2 receiver is refused here, though receiver-state accepts it.
std::string CheckPair(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  *column = device->column;
  NameKind kind = KindOf(state, device->text);
  if (kind != NameKind::Receiver) return device->text + " is not a USB receiver";
  // Replaces the keyboard noted by the receiver's declaration or by an earlier pairing.
  state.paired[device->text] = step.Keyword("keyboard")->text;
  return "";
}

// A name declared `again` goes to a replacement: the old device must be gone first,
// and its part of the world stays until the end, nameless.
static bool ReleaseName(ScenarioRun& run, const Step& step, const std::string& name) {
  WorldDevice* old = run.Device(name);
  if (old == nullptr) return true;
  if (old->plugged)
    return run.Fail(step, "the name " + name + " for a replacement", name + " is still plugged (unplug it first)");
  // The copy must be kept before the entry is reset: it carries the pointer to the device path's
  // state, which the reset would otherwise lose.
  run.retired.push_back(*old);
  *old = WorldDevice();
  return true;
}

// Receivers and keyboards on PS/2, host devices and undeclared names are all refused; a paired
// keyboard passes only if its receiver is a USB one.
std::string CheckHasInterfaces(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  NameKind kind = KindOf(state, device->text);
  bool usb = kind == NameKind::Receiver || kind == NameKind::PairedKeyboard || kind == NameKind::UsbKeyboard;
  if (usb) return "";
  *column = device->column;
  return device->text + " is a " + NameKindText(kind) + ": only USB devices have interfaces and broadcasts";
}

// Both names are released before either entry is filled, so a name still plugged stops the step
// before new data overwrites its device.
bool RunDeclare(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  if (!ReleaseName(run, step, name)) return false;
  if (const Arg* keyboard = step.Keyword("keyboard"); keyboard != nullptr && !ReleaseName(run, step, keyboard->text))
    return false;
  // This reference is used again after the paired keyboard's entry is inserted below, so
  // run.devices must be a container whose insertions leave references valid, as std::map does.
  WorldDevice& device = run.devices[name];
  device.name = name;
  device.kind = NameKind::Client;
  const std::string& verb = step.verb->name;
  // Any verb not named here becomes a PS/2 receiver, so a new verb that runs through RunDeclare
  // needs a case of its own.
  device.kind = verb == "receiver"       ? NameKind::Receiver
                : verb == "keyboard"     ? NameKind::UsbKeyboard
                : verb == "ps2-keyboard" ? NameKind::Ps2Keyboard
                                         : NameKind::Ps2Receiver;
  device.model = (uint32_t)step.Number("model", 0);
  if (const Arg* keyboard = step.Keyword("keyboard")) {
    // The two entries refer to each other by name, not by pointer. The paired keyboard's functions
    // find their receiver through partner, so both directions must be set.
    device.partner = keyboard->text;
    WorldDevice& paired = run.devices[keyboard->text];
    paired.name = keyboard->text;
    paired.kind = device.kind == NameKind::Receiver ? NameKind::PairedKeyboard : NameKind::Ps2PairedKeyboard;
    paired.model = (uint32_t)step.Number("keyboard-model", 0);
    paired.partner = name;
  }
  // Called only once kind, model and partner are filled in: the kind selects the path, and a
  // path's declare may read the rest, as the Wine receiver's takes its product id from the model.
  DeviceAction declare = PathOf(device.kind).declare;
  // Until its path exists a device is only a name: the verbs that need more say so.
  return declare == nullptr || declare(run, device, step);
}

// Host devices have no partner and bypass the declare entry of the path table; the kind and model
// are set before creation so that it can read them.
bool RunHostDevice(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  if (!ReleaseName(run, step, name)) return false;
  WorldDevice& device = run.devices[name];
  device.name = name;
  device.kind = NameKind::HostDevice;
  device.model = (uint32_t)step.Number("model", 0);
  return HostDeviceCreate(run, device, step);
}

// This and the verbs below differ only in the DevicePath member they select; the device's kind
// then decides which function that member holds.
bool RunPlug(ScenarioRun& run, const Step& step) { return RunDeviceAction(run, step, &DevicePath::plug, "plug"); }
bool RunUnplug(ScenarioRun& run, const Step& step) {
  return RunDeviceAction(run, step, &DevicePath::unplug, "orderly unplug");
}
bool RunSurpriseUnplug(ScenarioRun& run, const Step& step) {
  return RunDeviceAction(run, step, &DevicePath::surpriseUnplug, "surprise unplug");
}
bool RunKey(ScenarioRun& run, const Step& step) { return RunDeviceAction(run, step, &DevicePath::key, "a key"); }
bool RunRoller(ScenarioRun& run, const Step& step) {
  return RunDeviceAction(run, step, &DevicePath::roller, "a roller turn");
}
bool RunReceiverState(ScenarioRun& run, const Step& step) {
  return RunDeviceAction(run, step, &DevicePath::receiverState, "a receiver state change");
}
bool RunPair(ScenarioRun& run, const Step& step) { return RunDeviceAction(run, step, &DevicePath::pair, "a pairing"); }
bool RunUnpair(ScenarioRun& run, const Step& step) {
  return RunDeviceAction(run, step, &DevicePath::unpair, "an unpairing");
}

// The change belongs to the bench and not to a device, so neither the run nor the step is
// consulted, and the verb itself cannot fail.
bool RunConfigChange(ScenarioRun& run, const Step& step) {
  (void)run;
  (void)step;
  BenchConfigChanged();
  return true;
}

}  // namespace kstrsim
