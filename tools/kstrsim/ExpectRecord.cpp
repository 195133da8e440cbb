// `expect record DEVICE FIELD=value ...`: the fields of a device's record in the
// host's list as the host can read them, the host's part (parent, shown, model,
// type, bus, name, status) and the module's extension (interface name, path, ids,
// lock and F-Lock flags, handle, notification thread).
#include <cctype>
#include <cstring>
#include <functional>

#include "KestrelModule.h"
#include "ScenarioNames.h"
#include "CallDecoder.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

// Each row sets exactly one of number and text; RunExpectRecord tests text to choose between
// comparing strings and comparing integers.
struct RecordField {
  const char* key;
  const char* table;  // how the value reads in a failure; nullptr: a number
  std::function<int64_t(const tDevice&, const tKSTRDEVINFO*)> number;  // nullptr for a text field
  std::function<std::string(const tDevice&, const tKSTRDEVINFO*)> text;
};

// Reduces a handle to 1 or 0, since its value differs from run to run. Both null and
// INVALID_HANDLE_VALUE count as no handle.
int64_t Handle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// The table behind every field but parent, which needs the run's devices and is compared in
// RunExpectRecord. The second argument, the module's extension, may be null: its ids and lock
// flags then read -1, which matches neither 0 nor 1, its texts read empty, and the handle and
// thread fields read 0.
const std::vector<RecordField>& Fields() {
  using I = const tKSTRDEVINFO*;
  // Static, because FieldNamed hands out pointers into it. Flags tested with != 0 read as 0 or 1
  // whatever nonzero value is stored; secured and user-activity are compared as stored. The name
  // is read with strnlen so that a name filling its whole array does not run past the end.
  static const std::vector<RecordField> fields = {
      {"visible", "bool", [](const tDevice& d, I) { return (int64_t)(d.bVisible != 0); }, nullptr},
      {"active", "bool", [](const tDevice& d, I) { return (int64_t)(d.bActive != 0); }, nullptr},
      {"model", "model", [](const tDevice& d, I) { return (int64_t)d.Model; }, nullptr},
      {"type", "type", [](const tDevice& d, I) { return (int64_t)d.DeviceType; }, nullptr},
      {"bus", "bus", [](const tDevice& d, I) { return (int64_t)d.BusType; }, nullptr},
      {"battery", nullptr, [](const tDevice& d, I) { return (int64_t)d.ulBattery; }, nullptr},
      {"channel", nullptr, [](const tDevice& d, I) { return (int64_t)d.ulChannel; }, nullptr},
      {"status-valid", nullptr, [](const tDevice& d, I) { return (int64_t)d.ulStatusValid; }, nullptr},
      {"secured", nullptr, [](const tDevice& d, I) { return (int64_t)d.bSecured; }, nullptr},
      {"user-activity", nullptr, [](const tDevice& d, I) { return (int64_t)d.bUserAct; }, nullptr},
      {"name", nullptr, nullptr, [](const tDevice& d, I) { return std::string(d.sName, strnlen(d.sName, sizeof(d.sName))); }},
      {"interface", nullptr, nullptr, [](const tDevice&, I x) { return x ? std::string(x->sDeviceName) : ""; }},
      {"path", nullptr, nullptr, [](const tDevice&, I x) { return x ? std::string(x->sDevicePath) : ""; }},
      {"pid", nullptr, [](const tDevice&, I x) { return x ? (int64_t)x->ulPID : -1; }, nullptr},
      {"device-id", nullptr, [](const tDevice&, I x) { return x ? (int64_t)x->ulDeviceID : -1; }, nullptr},
      {"sub-id", nullptr, [](const tDevice&, I x) { return x ? (int64_t)x->ulSubDeviceID : -1; }, nullptr},
      {"lock-state", "bool", [](const tDevice&, I x) { return x ? (int64_t)(x->bLockState != 0) : -1; }, nullptr},
      {"lock-request", "bool", [](const tDevice&, I x) { return x ? (int64_t)(x->bLockRequest != 0) : -1; }, nullptr},
      {"flock-set", "bool", [](const tDevice&, I x) { return x ? (int64_t)(x->bFLockStateSet != 0) : -1; }, nullptr},
      {"key-map", nullptr, [](const tDevice&, I x) { return x ? (int64_t)x->ulKeyMap : -1; }, nullptr},
      {"handle", "bool", [](const tDevice&, I x) { return x ? Handle(x->hDevice) : 0; }, nullptr},
      {"handle-notification", "bool",
       [](const tDevice&, I x) { return x ? (int64_t)(x->hHandleChangeNotif != nullptr) : 0; }, nullptr},
      {"thread", "bool", [](const tDevice&, I x) { return x ? Handle(x->hNotificationThread) : 0; }, nullptr},
  };
  return fields;
}

// The verb's argument list names the same fields (Verbs.cpp); the parser refuses any other.
const RecordField* FieldNamed(const std::string& key) {
  for (const RecordField& field : Fields())
    if (key == field.key) return &field;
  return nullptr;
}

// Compares without regard to case, so a path or interface name may be written in either. The cast
// to unsigned char is needed because std::tolower is undefined for negative values other than EOF.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}

}  // namespace

// Runs at parse time, before any device exists, so parent= can only be checked against the
// declared names.
std::string CheckExpectRecord(ParseState& state, const Step& step, int* column) {
  bool any = false;
  for (const Arg& arg : step.args) {
    if (arg.key.empty()) continue;
    any = true;
    *column = arg.column - (int)arg.key.size() - 1;
    // The column points at the key, worked out from that of the value: for parent=rx with the
    // value at column 20, 20 - 6 - 1 = 13.
    if (arg.key == "parent") {
      if (arg.text != "none" && state.names.count(arg.text) == 0)
        return "parent=" + arg.text + " is neither none nor a declared device";
      continue;
    }
  }
  *column = step.Positional(0)->column;
  return any ? "" : "expect record needs at least one field (parent=, visible=, model= ...)";
}

// Reads the record as it is now, not the calls of a window, and marks nothing as matched.
// Differences are gathered in wrong instead of stopping at the first, so one failure shows every
// field that is off.
bool RunExpectRecord(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  std::string expected = "the record of " + name + " with";
  for (const Arg& arg : step.args)
    if (!arg.key.empty()) expected += " " + arg.key + "=" + arg.text;
  // A duid of 0 means that the device has not entered the host's list, so it is not looked up.
  tDevice* pDevice = device != nullptr && device->duid != 0 ? SimHostFindDevice(run.host, device->duid) : nullptr;
  if (pDevice == nullptr) return run.Fail(step, expected, name + " is not in the host's list");
  const tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  std::string wrong;
  for (const Arg& arg : step.args) {
    if (arg.key.empty()) continue;
    if (arg.key == "parent") {
      WorldDevice* parent = arg.text == "none" ? nullptr : run.Device(arg.text);
      ULONGLONG want = parent != nullptr ? parent->duid : ~0ull;
      // ~0ull in ParentDUID stands for no parent. A named parent that has no duid yet fails even
      // if the record's ParentDUID is 0 as well, as two zeros would otherwise pass for a match.
      if (pDevice->ParentDUID != want || (parent != nullptr && parent->duid == 0))
        wrong += " parent " + (pDevice->ParentDUID == ~0ull ? std::string("none") : DeviceLabel(run, pDevice->ParentDUID));
      continue;
    }
    // The lookup is dereferenced unchecked: a field added to the verb's argument list needs a row
    // in Fields() too.
    const RecordField& field = *FieldNamed(arg.key);
    if (field.text) {
      std::string have = field.text(*pDevice, pInfo);
      if (!SameText(have, arg.text)) wrong += " " + arg.key + " \"" + have + "\"";
      continue;
    }
    // A field with a table shows its decoded name in the failure, one without shows the plain
    // number; the comparison itself is on integers either way.
    int64_t have = field.number(*pDevice, pInfo);
    if (have != arg.number)
      wrong += " " + arg.key + " " + (field.table != nullptr ? Decoded(field.table, have) : std::to_string(have));
  }
  if (wrong.empty()) return true;
  return run.Fail(step, expected, name + "'s record has" + wrong);
}

}  // namespace kstrsim
