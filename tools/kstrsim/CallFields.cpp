#include "CallFields.h"

namespace kstrsim {

namespace {

// Arguments in the order the recorder keeps them (sim/host: each slot records its own).
const std::vector<CallFieldList>& Calls() {
  static const std::vector<CallFieldList> calls = {
      {"DeviceCreate", {{"device", kResult, "device"}, {"lock", 0, "lock"}, {"type", 1, "type"}, {"bus", 5, "bus"}}},
      {"DeviceSetInfo", {{"device", 0, "device"}}},
      {"DeviceSetParent", {{"device", 1, "device"}, {"parent", 2, "device"}}},
      {"DeviceShow", {{"device", 0, "device"}}},
      {"DeviceRemove", {{"device", 1, "device"}, {"reason", 2, "reason"}}},
      {"DeviceScanComplete", {}},
      {"DeviceGet", {{"lock", 1, "lock"}, {"device", 2, "device"}}},
      {"DeviceGetParameter", {{"device", 0, "device"}, {"parameter", 1, nullptr}}},
      {"DeviceFindInfo", {{"device", 0, "device"}}},
      {"DeviceForEach", {}},
      {"DeviceReportUnsupported", {}},
      {"DeviceRegisterEvent", {{"device", 0, "device"}, {"event", 1, "event"}}},
      {"DeviceDispatchEvent", {{"device", 0, "device"}, {"data", 2, nullptr}}},
      {"DeviceControl", {{"function", 1, "function"}}},
      {"KestrelMainInit", {}},
      {"KestrelMainExit", {}},
      {"KestrelControl", {{"control", 0, "control"}}},
      {"KestrelRegisterEvent", {{"device", 0, "device"}}},
      {"KestrelUnregisterEvent", {{"device", 0, "device"}, {"event", 1, "event"}}},
      {"KestrelDeviceControl", {{"device", 0, "device"}, {"function", 1, "function"}}},
      {"KestrelDeviceCleanup", {{"device", 0, "device"}}},
  };
  return calls;
}

}  // namespace

const CallFieldList* FindCallFields(const std::string& operation) {
  for (const CallFieldList& call : Calls())
    if (operation == call.operation) return &call;
  return nullptr;
}

const CallField* FindField(const CallFieldList& call, const std::string& key) {
  for (const CallField& field : call.fields)
    if (key == field.key) return &field;
  return nullptr;
}

std::string CallNames() {
  std::string names;
  for (const CallFieldList& call : Calls()) names += (names.empty() ? "" : ", ") + std::string(call.operation);
  return names;
}

std::string FieldNames(const CallFieldList& call) {
  std::string names;
  for (const CallField& field : call.fields) names += (names.empty() ? "" : ", ") + std::string(field.key) + "=";
  return names.empty() ? "none" : names;
}

unsigned long long FieldValue(const SimCall& call, const CallField& field) {
  if (field.arg == kResult) return call.result;
  return (ULONG)field.arg < call.ulArgCount ? call.args[field.arg] : 0;
}

}  // namespace kstrsim
