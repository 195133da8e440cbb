#include "CallDecoder.h"

#include <algorithm>
#include <cstring>

#include "Bench.h"
#include "KeyboardPath.h"
#include "KestrelInput.h"
#include "ProductTable.h"
#include "ScenarioNames.h"

namespace kstrsim {

namespace {

constexpr ULONG kStatusKindMask = 0xFFFF;

// Operations with a plain argument list; those with more to tell (events, lists,
// products, send-input) are described by their own functions below, and are here
// for the kinds and keys of their arguments.
const CallForm kCallForms[] = {
    {"DeviceCreate", {"", "device", "device"},
     {{"lock", "lock", "lock"}, {"", "type", "type"}, {"", "skip"}, {"", "skip"}, {"", "skip"}, {"", "bus", "bus"},
      {"", "skip"}, {}}},
    {"DeviceGet", {"", "record"}, {{"", "skip"}, {"lock", "lock", "lock"}, {"", "device", "device"}, {}}},
    {"DeviceSetInfo", {"", "status"}, {{"", "device", "device"}, {"", "skip"}, {}}},
    {"DeviceSetParent", {"", "status"},
     {{"", "skip"}, {"", "device", "device"}, {"parent", "device", "parent"}, {"", "skip"}, {}}},
    {"DeviceShow", {"", "status"}, {{"", "device", "device"}, {"", "skip"}, {"", "skip"}, {"", "skip"}, {"", "skip"}, {}}},
    {"DeviceRemove", {"", "bool"}, {{"", "skip"}, {"", "device", "device"}, {"reason", "reason", "reason"}, {}}},
    {"DeviceDispatchEvent", {"", "status"},
     {{"", "device", "device"}, {"", "skip"}, {"data", "hex", "data"}, {"", "skip"}, {"data bytes", "int"}, {}}},
    {"DeviceRegisterEvent", {"", "status"},
     {{"", "device", "device"}, {"", "event", "event"}, {"flags", "hex"}, {"", "skip"}, {"", "skip"}, {"", "skip"}, {}}},
    {"DeviceGetParameter", {"", "hex"}, {{"", "device", "device"}, {"parameter", "int", "parameter"}, {"", "skip"}, {}}},
    {"DeviceForEach", {"", "status"}, {{"", "skip"}, {"", "skip"}, {"", "skip"}, {"", "skip"}, {}}},
    {"DeviceForEach callback", {"", "bool"}, {{"", "device", "device"}, {}}},
    {"DeviceFindInfo", {"", "hex"}, {{"", "device", "device"}, {"", "skip"}, {"key", "hex", "key"}, {"", "skip"}, {}}},
    {"DeviceReportUnsupported", {"", "none"}, {{"kind", "int"}, {"id", "hex"}, {"", "skip"}, {}}},
    {"DeviceScanComplete", {"", "none"}, {{}}},
    {"DeviceControl", {"", "status"}, {{"", "hex"}, {"", "function", "function"}, {"", "skip"}, {}}},
    {"HidD_GetHidGuid", {"", "none"}, {{}}},
    {"HidD_GetPreparsedData", {"", "preparsed"}, {{"", "handle"}, {}}},
    {"HidD_FreePreparsedData", {"", "bool"}, {{"", "preparsed"}, {}}},
    {"HidP_GetCaps", {"", "hidp-status"}, {{"", "preparsed"}, {"", "skip"}, {}}},
    {"HidP_GetButtonCaps", {"", "hidp-status"}, {{"", "hid-report"}, {"", "skip"}, {"room", "int"},
                                                 {"", "preparsed"}, {}}},
    {"HidP_GetUsages", {"", "hidp-status"}, {{"", "hid-report"}, {"", "hid-page"}, {"link", "int"},
                                             {"", "preparsed"}, {"report length", "int"}, {}}},
    {"HidP_UnsetUsages", {"", "hidp-status"}, {{"", "hid-report"}, {"", "hid-page"}, {"link", "int"},
                                               {"", "preparsed"}, {"report length", "int"}, {}}},
    {"CM_Get_Parent", {"", "hex"}, {{"node", "hex"}, {"", "skip"}, {}}},
    {"CM_Get_Child", {"", "hex"}, {{"node", "hex"}, {"", "skip"}, {}}},
    {"CM_Get_Sibling", {"", "hex"}, {{"node", "hex"}, {"", "skip"}, {}}},
    {"KestrelMainInit", {"", "bool"}, {{"", "skip"}, {}}},
    {"KestrelMainExit", {"", "bool"}, {{}}},
    {"KestrelControl", {"", "bool"}, {{"", "control", "control"}, {"", "skip"}, {}}},
    {"KestrelRegisterEvent", {"", "status"}, {{"", "device", "device"}, {"", "skip"}, {}}},
    {"KestrelUnregisterEvent", {"", "status"}, {{"", "device", "device"}, {"", "event", "event"}, {}}},
    {"KestrelDeviceControl", {"", "status"},
     {{"", "device", "device"}, {"", "function", "function"}, {"value", "hex", "value"}, {}}},
    {"KestrelDeviceCleanup", {"", "bool"}, {{"", "device", "device"}, {}}},
    {"KestrelWindowProc", {"", "hex"}, {{"message", "hex"}, {}}},
    // The scenario's own notes (raw device changes, requests let go late): their text says it all.
    {"device-change", {"", "none"}, {{}}},
    {"let-go", {"", "none"}, {{}}},
};

std::string EventData(ULONG code, ULONG data) {
  if (code == QD_EVENT_KEYBOARD_KEY) {
    std::string how = (data & KESTREL_KEY_PRESSED) ? " pressed" : (data & KESTREL_KEY_RELEASED) ? " released" : "";
    return "key " + Hex(data & KESTREL_KEY_CODE_MASK) + how;
  }
  if (code == QD_EVENT_KEYBOARD_WHEEL) return "roller " + std::to_string((short)(data >> 16));
  if (code != QD_EVENT_KEYBOARD_STATUS && code != QD_EVENT_RECEIVER_STATUS) return Decoded("event", code);
  return "status " + Decoded("status-kind", data & kStatusKindMask) + " value " + std::to_string(data >> 16);
}

std::string DispatchText(const ScenarioRun& run, const SimCall& call) {
  std::string client;
  const WorldClient::Registration* reg = run.RegistrationOf(call.args[1], &client);
  ULONG data = (ULONG)call.args[2];
  std::string what = EventData(DispatchedEventKind(reg, data), data);
  std::string text = "DeviceDispatchEvent(" + DeviceLabel(run, call.args[0]) + ", " + what + " [" + Hex(data) + "]";
  if (call.args[4]) text += ", " + std::to_string(call.args[4]) + " data bytes";
  // A registration of no client is the host's own (a receiver's status callback),
  // from which the host routes the event to the clients of its code.
  text += ") to " + (client.empty() ? std::string("the host's registration") : client);
  return text;
}

std::string SendInputText(const SimCall& call) {
  if (call.data.size() < KESTREL_SEND_INPUT_SIZE) return call.detail.empty() ? "send-input (malformed)" : call.detail;
  if (Le32(call.data, offsetof(tSendInputRequest, ulType)) == KESTREL_INPUT_KEYBOARD) {
    ULONG word = Le32(call.data, offsetof(tSendInputRequest, ki));
    return "send-input key vk " + Hex(word & 0xFFFF) + " scan " + Hex(word >> 16) + " flags " +
           Hex(Le32(call.data, offsetof(tSendInputRequest, ki) + offsetof(tSendInputKeyboard, dwFlags)));
  }
  const size_t mouse = offsetof(tSendInputRequest, mi);
  return "send-input wheel data " + std::to_string((LONG)Le32(call.data, mouse + offsetof(tSendInputMouse, mouseData))) +
         " flags " + Hex(Le32(call.data, mouse + offsetof(tSendInputMouse, dwFlags)));
}

std::string CodeList(const char* table, const std::vector<ULONG>& codes) {
  std::string out;
  for (ULONG code : codes) {
    if (!out.empty()) out += ", ";
    out += Decoded(table, code);
  }
  return out;
}

std::string Result(const ScenarioRun& run, const SimCall& call, const char* kind) {
  if (!call.bDone) return " (not returned)";
  if (kind != nullptr && strcmp(kind, "none") == 0) return "";
  return " = " + (kind ? DecodeValue(run, kind, call.result) : Hex(call.result));
}

// "K1 consumer" for a path of one of the world's HID collections, else "".
std::string PathOwner(const ScenarioRun& run, const std::string& path) {
  return path.empty() ? std::string() : CollectionOfPath(run, path);
}

std::string HandleName(const ScenarioRun& run, uint64_t value) {
  std::string owner = PathOwner(run, BenchPathOfHandle((HANDLE)(ULONG_PTR)value));
  return owner.empty() ? "handle " + Hex(value) : owner + " handle";
}

std::string RecordName(const ScenarioRun& run, uint64_t address) {
  if (address == 0) return "NULL";
  for (const auto& [name, device] : run.devices) {
    tDevice* pDevice = device.duid != 0 ? SimHostFindDevice(run.host, device.duid) : nullptr;
    if (pDevice != nullptr && (uint64_t)(ULONG_PTR)pDevice == address) return name + " record";
  }
  return "record " + Hex(address);
}

std::string GenericText(ScenarioRun& run, const SimCall& call, const CallForm* form) {
  std::string text = call.operation + "(";
  bool first = true;
  for (ULONG i = 0; i < call.ulArgCount; ++i) {
    const ValueForm* arg = form != nullptr && i < SIM_CALL_MAX_ARGS ? &form->args[i] : nullptr;
    if (arg != nullptr && arg->kind == nullptr) arg = nullptr;
    if (arg != nullptr && strcmp(arg->kind, "skip") == 0) continue;
    text += first ? "" : ", ";
    first = false;
    if (arg != nullptr && *arg->label) text += std::string(arg->label) + " ";
    text += arg != nullptr ? DecodeValue(run, arg->kind, call.args[i]) : Hex(call.args[i]);
  }
  text += ")";
  if (call.direction != SIM_CALL_NOTE || call.bDone) text += Result(run, call, form ? form->result.kind : nullptr);
  if (!call.detail.empty()) text += "  " + call.detail;
  return text;
}

}  // namespace

ULONG Le32(const std::vector<BYTE>& data, size_t offset) {
  if (data.size() < offset + 4) return 0;
  ULONG value;
  memcpy(&value, data.data() + offset, 4);
  return value;
}

ULONG DispatchedEventKind(const WorldClient::Registration* reg, ULONG data) {
  // A registration of one event tells; one of several is told by the data's shape.
  if (reg != nullptr && reg->codes.size() == 1) return reg->codes[0];
  auto among = [reg](ULONG code) {
    return reg == nullptr || std::find(reg->codes.begin(), reg->codes.end(), code) != reg->codes.end();
  };
  // A roller turn has nothing in its low half; a key has its code there and only
  // the press or release bits above; a status has its kind there.
  if ((data & 0xFFFF) == 0 && among(QD_EVENT_KEYBOARD_WHEEL)) return QD_EVENT_KEYBOARD_WHEEL;
  const ULONG keyBits = KESTREL_KEY_PRESSED | KESTREL_KEY_RELEASED;
  bool keyShaped = (data & ~(KESTREL_KEY_CODE_MASK | keyBits)) == 0 && (data & keyBits) &&
                   (data & KESTREL_KEY_CODE_MASK) != 0;
  if (keyShaped && among(QD_EVENT_KEYBOARD_KEY)) return QD_EVENT_KEYBOARD_KEY;
  return among(QD_EVENT_RECEIVER_STATUS) && !among(QD_EVENT_KEYBOARD_STATUS) ? QD_EVENT_RECEIVER_STATUS
                                                                             : QD_EVENT_KEYBOARD_STATUS;
}

std::string DeviceLabel(const ScenarioRun& run, uint64_t duid) {
  std::string name = run.NameOfDuid(duid);
  return name.empty() ? "device " + Hex(duid) : name;
}

const CallForm* FindCallForm(const std::string& operation) {
  for (const CallForm& form : kCallForms)
    if (operation == form.operation) return &form;
  return nullptr;
}

std::string DecodeValue(const ScenarioRun& run, const char* kind, uint64_t value) {
  std::string k = kind;
  if (k == "device") return value ? DeviceLabel(run, value) : "NULL";
  if (k == "record") return RecordName(run, value);
  if (k == "handle") return HandleName(run, value);
  if (k == "preparsed") {
    if (value == 0) return "NULL";
    auto found = run.pointerNames.find(value);
    return found != run.pointerNames.end() ? found->second : "preparsed data " + Hex(value);
  }
  if (k == "int") return std::to_string((int64_t)value);
  if (k == "hex" || k == "skip" || k == "none") return Hex(value);
  // A code of 32 bits keeps them: a status with bit 31 set is not sign-extended.
  return Decoded(kind, (int64_t)value);
}

void LearnNames(ScenarioRun& run, const SimCall& call) {
  if (!call.bDone) return;
  if (call.operation == "HidD_GetPreparsedData" && call.result != 0) {
    std::string owner = PathOwner(run, BenchPathOfHandle((HANDLE)(ULONG_PTR)call.args[0]));
    run.pointerNames[call.result] = owner.empty() ? "preparsed data " + Hex(call.result) : owner + " preparsed data";
  }
}

void RetireNames(ScenarioRun& run, const SimCall& call) {
  // The address may be given out again once freed: a later name must not be this one.
  if (call.operation == "HidD_FreePreparsedData" && call.bDone && call.result) run.pointerNames.erase(call.args[0]);
}

std::string DescribeCall(ScenarioRun& run, const SimCall& call) {
  const std::string& op = call.operation;
  const ULONGLONG* a = call.args;
  if (op == "trace") return call.detail;
  if (op == "DeviceCreate")
    return "DeviceCreate(" + Decoded("type", (int64_t)a[1]) + ", " +
           Decoded("bus", (int64_t)a[5]) + ", lock " + Decoded("lock", (int64_t)a[0]) + ") = " +
           (call.result ? DeviceLabel(run, call.result) + " (DUID " + Hex(call.result) + ")" : "NULL");
  if (op == "LoadLibraryA")
    return "LoadLibraryA(\"" + call.detail + "\") = " + (call.result ? call.detail + " module" : std::string("NULL"));
  if (op == "DeviceSetInfo") {
    const char* product = ProductTableName(reinterpret_cast<const tProductRow*>((ULONG_PTR)a[1]));
    std::string model = product && *product ? std::string("\"") + product + "\"" : Hex(a[1]);
    return "DeviceSetInfo(" + DeviceLabel(run, a[0]) + ", " + model + ")" + Result(run, call, "status");
  }
  if (op == "DeviceFindInfo")
    return "DeviceFindInfo(" + (a[0] ? DeviceLabel(run, a[0]) : std::string("no device")) + ", key " + Hex(a[2]) +
           ") = " + (call.result ? "\"" + call.detail + "\"" : std::string("NULL (no product)"));
  if (op == "DeviceSetParent")
    return "DeviceSetParent(" + DeviceLabel(run, a[1]) + ", parent " + DeviceLabel(run, a[2]) + ")" +
           Result(run, call, "status");
  if (op == "DeviceShow")
    return "DeviceShow(" + DeviceLabel(run, a[0]) + ", functions [" + CodeList("function", call.functions) +
           "], events [" + CodeList("event", call.events) + "])" + Result(run, call, "status");
  if (op == "DeviceDispatchEvent") return DispatchText(run, call) + Result(run, call, "status");
  if (op == "DeviceControl")
    return "DeviceControl(" + (a[0] == KESTREL_SEND_INPUT_DEVICE_ID ? std::string("system") : Hex(a[0])) + ", " +
           (a[1] == QD_SEND_INPUT ? SendInputText(call) : Decoded("function", (int64_t)a[1])) + ")" +
           Result(run, call, "status");
  std::string forWhom = call.detail.empty() ? "" : ", for " + call.detail;
  if (op == "KestrelRegisterEvent")
    return "KestrelRegisterEvent(" + DeviceLabel(run, a[0]) + forWhom + ")" + Result(run, call, "status");
  if (op == "KestrelUnregisterEvent")
    return "KestrelUnregisterEvent(" + DeviceLabel(run, a[0]) + ", " + Decoded("event", (int64_t)a[1]) + forWhom +
           ")" + Result(run, call, "status");
  if (op == "KestrelDeviceControl")
    return "KestrelDeviceControl(" + DeviceLabel(run, a[0]) + ", " + Decoded("function", (int64_t)a[1]) +
           ", value " + Hex(a[2]) + ")" + Result(run, call, "status");
  return GenericText(run, call, FindCallForm(op));
}

}  // namespace kstrsim
