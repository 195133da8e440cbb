// Device changes as raw broadcasts, beside the orderly ones of plug and unplug: any
// device-change message for a device's interface, its HID collections or the
// module's handle on it (a vetoed removal is query-remove, then query-remove-failed);
// interfaces that arrive alone (HID collections only); a device that disappears
// without any message; and names nobody has seen, the empty name among them. Each
// broadcast leaves a note in the timeline of the windows it reached.
#include "DevicePaths.h"
#include "SimDriver.h"
#include "SimPnp.h"
#include "KestrelModule.h"
#include "ScenarioNames.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

void NoteDelivery(ScenarioRun& run, const std::string& what, const simpnp::Delivery& delivery) {
  std::string text = what + ": sent to " + std::to_string(delivery.sent) + " window(s)";
  if (delivery.timedOut) text += ", " + std::to_string(delivery.timedOut) + " timed out";
  if (delivery.denied) text += ", " + std::to_string(delivery.denied) + " denied it";
  ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_NOTE, "device-change", {}, text.c_str());
  SimHostRecordEnd(run.host, seq, 0);
}

void Add(simpnp::Delivery* sum, const simpnp::Delivery& one) {
  sum->sent += one.sent;
  sum->answered += one.answered;
  sum->timedOut += one.timedOut;
  sum->gone += one.gone;
  sum->denied += one.denied;
}

// The interfaces the step names: the device's own, its HID collections, or both.
std::vector<simpnp::InterfaceId> Chosen(const DeviceInterfaces& interfaces, const std::string& which) {
  std::vector<simpnp::InterfaceId> ids;
  if (which != "hid" && interfaces.own != simpnp::kNoInterface) ids.push_back(interfaces.own);
  // One by one: GCC 12 at -O3 misreads the range insert as an overflow.
  if (which != "interface")
    for (simpnp::InterfaceId id : interfaces.hid) ids.push_back(id);
  return ids;
}

const GUID& ClassNamed(const std::string& name) {
  return name == "receiver" ? simpnp::kReceiverClassGuid
         : name == "hid"    ? simpnp::kHidClassGuid
                            : simpnp::kKeyboardFilterClassGuid;
}

}  // namespace

bool RunDeviceChange(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  DWORD message = (DWORD)step.Positional(1)->number;
  std::string on = step.Keyword("on") != nullptr ? step.Keyword("on")->text : "interface";
  std::string what = Decoded("message", message) + " for " + name + "'s " + on;
  WorldDevice& device = *run.Device(name);
  simpnp::Delivery delivery;
  if (on == "handle") {
    tDevice* pDevice = device.duid != 0 ? SimHostFindDevice(run.host, device.duid) : nullptr;
    tKSTRDEVINFO* pInfo = pDevice != nullptr ? KSTRDEVINFO(pDevice) : nullptr;
    if (pInfo == nullptr || pInfo->hDevice == nullptr || pInfo->hDevice == INVALID_HANDLE_VALUE)
      return run.Fail(step, what, "the module holds no handle of " + name);
    delivery = simpnp::BroadcastHandle(pInfo->hDevice, message);
  } else {
    std::vector<simpnp::InterfaceId> ids = Chosen(InterfacesOfDevice(run, device), on);
    if (ids.empty()) return run.Fail(step, what, name + " has no such interface");
    for (simpnp::InterfaceId id : ids) Add(&delivery, simpnp::BroadcastInterface(id, message));
  }
  NoteDelivery(run, what, delivery);
  return true;
}

bool RunDeviceChangeName(ScenarioRun& run, const Step& step) {
  const std::string& text = step.Positional(0)->text;
  DWORD message = (DWORD)step.Positional(1)->number;
  std::string cls = step.Keyword("class") != nullptr ? step.Keyword("class")->text : "keyboard";
  simpnp::Delivery delivery = simpnp::BroadcastInterfaceName(ClassNamed(cls), text, message);
  NoteDelivery(run, Decoded("message", message) + " of the " + cls + " class for \"" + text + "\"", delivery);
  return true;
}

bool RunArrive(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice& device = *run.Device(name);
  std::vector<simpnp::InterfaceId> ids = Chosen(InterfacesOfDevice(run, device), step.Positional(1)->text);
  if (ids.empty()) return run.Fail(step, "interfaces of " + name + " arrive", name + " has no such interface");
  for (simpnp::InterfaceId id : ids) simpnp::Arrive(id);
  device.plugged = true;
  return true;
}

// The interfaces stop being present and their drivers go with them; nothing is
// broadcast, so only a later scan can tell.
bool RunVanish(ScenarioRun& run, const Step& step) {
  WorldDevice& device = *run.Device(step.Positional(0)->text);
  for (simpnp::InterfaceId id : Chosen(InterfacesOfDevice(run, device), "all")) simpnp::SetInterfacePresent(id, false);
  device.plugged = false;
  return true;
}

}  // namespace kstrsim
