#include "ScenarioNames.h"

#include <cctype>
#include <cstdio>

#include "KestrelCodes.h"
#include "KestrelHid.h"
#include "KestrelLockIds.h"
#include "ProductTable.h"
#include "SimHidDescriptors.h"

namespace kstrsim {

namespace {

// Expands to two initializers, the rows and their count, so an added row is counted without
// further change. It needs a real array; given a pointer, the sizeof division would yield a wrong
// count.
#define KSS_ROWS(rows) rows, sizeof(rows) / sizeof(rows[0])

// "roller" and "wheel" are two names for one value. Both can be written, but NameOf shows "roller"
// because it comes first.
constexpr NamedValue kEvents[] = {
    {"key", QD_EVENT_KEYBOARD_KEY},
    {"status", QD_EVENT_KEYBOARD_STATUS},
    {"roller", QD_EVENT_KEYBOARD_WHEEL},
    {"wheel", QD_EVENT_KEYBOARD_WHEEL},
    {"receiver-status", QD_EVENT_RECEIVER_STATUS},
    {"arrival", QD_EVENT_DEVICE_ARRIVAL},
    {"removal", QD_EVENT_DEVICE_REMOVAL},
    {"read-complete", QD_EVENT_READ_COMPLETE},
};

// The names are the constants themselves, so QD_TIMEOUT, qd-timeout and timeout all find the same
// row. TRUE and FALSE stand last so that a status code with the value 1 or 0 is shown by its own
// name first.
constexpr NamedValue kStatuses[] = {
    {"QD_SUCCESS", QD_SUCCESS},
    {"QD_MORE_PROCESSING_REQUIRED", QD_MORE_PROCESSING_REQUIRED},
    {"QD_HARDWARE_ERROR", QD_HARDWARE_ERROR},
    {"QD_CLIENT_UNLOADED", QD_CLIENT_UNLOADED},
    {"QD_FORWARD_TO_ANOTHER_UMD", QD_FORWARD_TO_ANOTHER_UMD},
    {"QD_INVALID_PARAMETER", QD_INVALID_PARAMETER},
    {"QD_INVALID_SIZE", QD_INVALID_SIZE},
    {"QD_INVALID_POINTER", QD_INVALID_POINTER},
    {"QD_LOW_RESOURCES", QD_LOW_RESOURCES},
    {"QD_MAIN_PROCESS_ERROR", QD_MAIN_PROCESS_ERROR},
    {"QD_INVALID_DUID", QD_INVALID_DUID},
    {"QD_INVALID_FUNCTION", QD_INVALID_FUNCTION},
    {"QD_INVALID_EVENT", QD_INVALID_EVENT},
    {"QD_DEVICE_REMOVAL", QD_DEVICE_REMOVAL},
    {"QD_LIST_OVERFLOW", QD_LIST_OVERFLOW},
    {"QD_INTERNAL_ERROR", QD_INTERNAL_ERROR},
    {"QD_INVALID_CALLBACK", QD_INVALID_CALLBACK},
    {"QD_INVALID_HANDLE", QD_INVALID_HANDLE},
    {"QD_EXCLUSIVE_CONFLICT", QD_EXCLUSIVE_CONFLICT},
    {"QD_IOCONTROL_ERROR", QD_IOCONTROL_ERROR},
    {"QD_UNSUCCESSFULL", QD_UNSUCCESSFULL},
    {"QD_TIMEOUT", QD_TIMEOUT},
    {"QD_NOT_IMPLEMENTED", QD_NOT_IMPLEMENTED},
    {"QD_SEQUENCE_ERROR", QD_SEQUENCE_ERROR},
    {"QD_DEVICE_NOT_CAPABLE", QD_DEVICE_NOT_CAPABLE},
    {"QD_DEVICE_INVALID_STATUS", QD_DEVICE_INVALID_STATUS},
    {"QD_DEVICE_NOT_CONNECTED", QD_DEVICE_NOT_CONNECTED},
    {"QD_SESSION_LOCKED", QD_SESSION_LOCKED},
    {"QD_EVENT_DUPLICATION", QD_EVENT_DUPLICATION},
    {"QD_DLL_OR_FUNCTION_NOT_FOUND", QD_DLL_OR_FUNCTION_NOT_FOUND},
    {"QD_SYSTEM_ERROR", QD_SYSTEM_ERROR},
    {"QD_REGISTRY_ERROR", QD_REGISTRY_ERROR},
    {"QD_DEVICE_RETURNED_INVALID_DATA", QD_DEVICE_RETURNED_INVALID_DATA},
    {"QD_MUTEX_ERROR", QD_MUTEX_ERROR},
    // An answer of an export that returns BOOL.
    {"TRUE", 1},
    {"FALSE", 0},
};

// These are short names, not the constants: "battery" is found, but QD_GET_BATTERY_STATUS is not,
// since dropping the QD prefix leaves "get-battery-status".
constexpr NamedValue kFunctions[] = {
    {"battery", QD_GET_BATTERY_STATUS},
    {"channel", QD_GET_CHANNEL_STATUS},
    {"send-input", QD_SEND_INPUT},
    {"time-stamp", QD_GET_TIME_STAMP},
    {"crypto-key", QD_GET_KBD_CRYPTO_KEY},
    {"secured-state", QD_GET_KBD_SECURED_STATE},
    {"set-flock", QD_SET_KBD_FLOCK_STATE},
    {"get-flock", QD_GET_KBD_FLOCK_STATE},
    {"set-receiver-lock", QD_SET_RCV_LOCK_STATE},
    {"set-receiver-flock", QD_SET_RCV_FLOCK_STATE},
};

// As with the functions, the full constant is not accepted: QD_CONTROL_QUERY folds to
// "control-query", which differs from "query".
constexpr NamedValue kControls[] = {
    {"query", QD_CONTROL_QUERY},           {"resume", QD_CONTROL_RESUME},   {"suspend", QD_CONTROL_SUSPEND},
    {"disconnect", QD_CONTROL_DISCONNECT}, {"connect", QD_CONTROL_CONNECT}, {"refresh", QD_CONTROL_REFRESH},
};

constexpr NamedValue kReasons[] = {
    {"interface-gone", QD_REMOVE_INTERFACE_GONE},
    {"not-found", QD_REMOVE_NOT_FOUND},
    {"replaced", QD_REMOVE_REPLACED},
};

constexpr NamedValue kTypes[] = {
    {"global", QD_DEVICETYPE_GLOBAL},     {"mouse", QD_DEVICETYPE_MOUSE},     {"keyboard", QD_DEVICETYPE_KEYBOARD},
    {"receiver", QD_DEVICETYPE_RECEIVER}, {"display", QD_DEVICETYPE_DISPLAY}, {"audio", QD_DEVICETYPE_AUDIO},
};

// QD_PS2, QD_USB and QD_BLUETOOTH also match here once their prefix is dropped; QD_BUS_UNKNOWN
// does not, because "bus-unknown" is left.
constexpr NamedValue kBuses[] = {
    {"unknown", QD_BUS_UNKNOWN},
    {"ps2", QD_PS2},
    {"usb", QD_USB},
    {"bluetooth", QD_BLUETOOTH},
};

// The device models of the host's product table.
constexpr NamedValue kModels[] = {
    {"usb-receiver", PRODUCT_MODEL_USB_RECEIVER},
    {"usb-keyboard", PRODUCT_MODEL_USB_CORDED_KEYBOARD},
    {"cordless-a", PRODUCT_MODEL_CORDLESS_KEYBOARD_A},
    {"cordless-b", PRODUCT_MODEL_CORDLESS_KEYBOARD_B},
    {"ps2-receiver", PRODUCT_MODEL_PS2_RECEIVER},
    {"ps2-keyboard", PRODUCT_MODEL_PS2_CORDED_KEYBOARD},
    {"ps2-cordless", PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD},
    {"ps2-cordless-b", PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD_B},
    {"none", 0},
};

// Kinds of a status event (low 16 bits of its data).
constexpr NamedValue kStatusKinds[] = {
    {"battery", 0x0001},       {"channel", 0x0002},       {"undefined-key", 0x0004}, {"flock", 0x0201},
    {"user-activity", 0x0202}, {"secured", 0x0203},       {"crypto-key", 0x0204},    {"receiver-lock", 0x0301},
    {"lock-request", 0x0302},  {"device-locked", 0x0303},
};

// How a client answers an event.
constexpr NamedValue kAnswers[] = {
    {"consume", QD_SUCCESS},
    {"leave", QD_MORE_PROCESSING_REQUIRED},
};

// The report descriptors a keyboard's HID collections can carry.
constexpr NamedValue kCollections[] = {
    {"boot-keyboard", (int64_t)simpnp::HidCollectionKind::BootKeyboard},
    {"consumer", (int64_t)simpnp::HidCollectionKind::ConsumerControl},
    {"consumer-bitmap", (int64_t)simpnp::HidCollectionKind::ConsumerBitmap},
    {"consumer-values", (int64_t)simpnp::HidCollectionKind::ConsumerValuesOnly},
    {"consumer-long", (int64_t)simpnp::HidCollectionKind::ConsumerLongReport},
    {"vendor", (int64_t)simpnp::HidCollectionKind::Vendor},
};

// Keys by name: their key codes (usage page in bits 16-23, usage below).
constexpr NamedValue kKeyNames[] = {
    {"mute", 0x0C00E2},       {"volume-up", 0x0C00E9}, {"volume-down", 0x0C00EA}, {"play-pause", 0x0C00CD},
    {"stop", 0x0C00B7},       {"previous", 0x0C00B6},  {"next", 0x0C00B5},        {"mail", 0x0C018A},
    {"calculator", 0x0C0192}, {"search", 0x0C0221},    {"home", 0x0C0223},        {"flock", 0x090040},
};

// The benches a scenario can run on.
constexpr NamedValue kBenches[] = {{"simulated", 1}, {"wine", 2}};

// Lookup ignores case, so "true" works too. A value other than 0 and 1 has no name and is shown in
// hex.
constexpr NamedValue kBools[] = {{"TRUE", 1}, {"FALSE", 0}};

// WM_DEVICECHANGE's events, as a device-change broadcast carries them.
constexpr NamedValue kMessages[] = {
    {"arrival", 0x8000},     {"query-remove", 0x8001},    {"query-remove-failed", 0x8002},
    {"remove-pending", 0x8003}, {"remove-complete", 0x8004}, {"custom", 0x8006},
};

// Win32 errors a simulated driver or the layer fails with.
constexpr NamedValue kErrors[] = {
    {"success", 0},           {"file-not-found", 2},   {"access-denied", 5},   {"gen-failure", 31},
    {"invalid-parameter", 87}, {"sem-timeout", 121},    {"operation-aborted", 995},
    {"device-not-connected", 1167}, {"not-ready", 21},
};

// The module's remove-lock sites, as DeviceCreate and DeviceGet take them.
constexpr NamedValue kLocks[] = {
    {"LOCK_DoNotAcquireLock", LOCK_DoNotAcquireLock},
    {"LOCK_HIDKbdProcessUSBDevice", LOCK_HIDKbdProcessUSBDevice},
    {"LOCK_HIDKbdProcessUSBFilter", LOCK_HIDKbdProcessUSBFilter},
    {"LOCK_HIDKbdScanReceiver", LOCK_HIDKbdScanReceiver},
    {"LOCK_PS2KbdProcessDevices", LOCK_PS2KbdProcessDevices},
    {"LOCK_PS2DispatchKeyboardEvent", LOCK_PS2DispatchKeyboardEvent},
    {"LOCK_KestrelReceiverStatusChangeCallback", LOCK_KestrelReceiverStatusChangeCallback},
    {"LOCK_HIDKBDKeyboardNotificationThread", LOCK_HIDKBDKeyboardNotificationThread},
    {"LOCK_Unknown31", LOCK_Unknown31},
    {"LOCK_Unknown52", LOCK_Unknown52},
    {"LOCK_Unknown53", LOCK_Unknown53},
    {"LOCK_Unknown74", LOCK_Unknown74},
    {"LOCK_Unknown75", LOCK_Unknown75},
    {"LOCK_KestrelDisconnect", LOCK_KestrelDisconnect},
};

// What the host's HID parsing functions answer (a negative status is a failure).
constexpr NamedValue kHidStatuses[] = {
    {"HIDP_STATUS_SUCCESS", (ULONG)KESTREL_HIDP_STATUS_SUCCESS},
    {"HIDP_STATUS_INVALID_PREPARSED_DATA", (ULONG)KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA},
    {"HIDP_STATUS_INVALID_REPORT_TYPE", (ULONG)KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE},
    {"HIDP_STATUS_INVALID_REPORT_LENGTH", (ULONG)KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH},
    {"HIDP_STATUS_USAGE_NOT_FOUND", (ULONG)KESTREL_HIDP_STATUS_USAGE_NOT_FOUND},
    {"HIDP_STATUS_BUFFER_TOO_SMALL", (ULONG)KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL},
    {"HIDP_STATUS_INCOMPATIBLE_REPORT_ID", (ULONG)KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID},
    {"HIDP_STATUS_BUTTON_NOT_PRESSED", (ULONG)KESTREL_HIDP_STATUS_BUTTON_NOT_PRESSED},
};

constexpr NamedValue kHidReportTypes[] = {
    {"input", KESTREL_HIDP_INPUT},
    {"output", KESTREL_HIDP_OUTPUT},
    {"feature", KESTREL_HIDP_FEATURE},
};

constexpr NamedValue kHidPages[] = {
    {"generic-desktop", KESTREL_HID_PAGE_GENERIC_DESKTOP},
    {"keyboard-page", KESTREL_HID_PAGE_KEYBOARD},
    {"button-page", KESTREL_HID_PAGE_BUTTON},
    {"consumer-page", KESTREL_HID_PAGE_CONSUMER},
};

constexpr NameTable kTables[] = {
    {"bool", KSS_ROWS(kBools)},       {"event", KSS_ROWS(kEvents)},
    {"status", KSS_ROWS(kStatuses)},  {"function", KSS_ROWS(kFunctions)},
    {"control", KSS_ROWS(kControls)}, {"reason", KSS_ROWS(kReasons)},
    {"type", KSS_ROWS(kTypes)},       {"bus", KSS_ROWS(kBuses)},
    {"model", KSS_ROWS(kModels)},     {"status-kind", KSS_ROWS(kStatusKinds)},
    {"answer", KSS_ROWS(kAnswers)},   {"collection", KSS_ROWS(kCollections)},
    {"key", KSS_ROWS(kKeyNames)},     {"lock", KSS_ROWS(kLocks)},
    {"hidp-status", KSS_ROWS(kHidStatuses)}, {"hid-report", KSS_ROWS(kHidReportTypes)},
    {"hid-page", KSS_ROWS(kHidPages)}, {"bench", KSS_ROWS(kBenches)},
    {"message", KSS_ROWS(kMessages)}, {"error", KSS_ROWS(kErrors)},
};

// The cast keeps tolower defined for bytes from 0x80 up, which may be negative as plain char.
char Fold(char c) { return c == '_' ? '-' : (char)std::tolower((unsigned char)c); }

// Folds both sides before comparing, then drops one leading "qd-" from each. QD_Low_Resources
// becomes "low-resources", and so does the row QD_LOW_RESOURCES. The prefix is removed after
// folding, so both its spellings are covered by one test.
bool SameName(const char* name, const std::string& written) {
  std::string a, b;
  for (const char* p = name; *p; ++p) a += Fold(*p);
  for (char c : written) b += Fold(c);
  if (a.rfind("qd-", 0) == 0) a.erase(0, 3);
  if (b.rfind("qd-", 0) == 0) b.erase(0, 3);
  return a == b;
}

}  // namespace

const NameTable* NameTables(size_t* count) {
  *count = sizeof(kTables) / sizeof(kTables[0]);
  return kTables;
}

// The kind is compared exactly, without folding. The result points into a constant table and stays
// valid for the whole run.
const NameTable* FindNameTable(const std::string& kind) {
  for (const NameTable& table : kTables)
    if (kind == table.kind) return &table;
  return nullptr;
}

// *value is written only on success. Numbers are not understood here; the parser tries
// ParseInteger after this has failed.
bool LookUpName(const NameTable& table, const std::string& written, int64_t* value) {
  for (size_t i = 0; i < table.count; ++i) {
    if (!SameName(table.rows[i].name, written)) continue;
    *value = table.rows[i].value;
    return true;
  }
  return false;
}

const char* NameOf(const NameTable& table, int64_t value) {
  for (size_t i = 0; i < table.count; ++i)
    if (table.rows[i].value == value) return table.rows[i].name;
  return nullptr;
}

// A negative value is shown in two's complement, so -1 gives 0xFFFFFFFFFFFFFFFF. That is 18
// characters and the ending zero, which fits the 24 of the buffer.
std::string Hex(int64_t value) {
  char hex[24];
  snprintf(hex, sizeof(hex), "0x%llX", (unsigned long long)value);
  return hex;
}

// An unknown kind is not an error here: it gives plain hex, just like a value without a name. With
// kind "key", 0x0C00E2 becomes "mute (0xC00E2)".
std::string Decoded(const char* kind, int64_t value) {
  const NameTable* table = FindNameTable(kind);
  const char* name = table ? NameOf(*table, value) : nullptr;
  return name ? std::string(name) + " (" + Hex(value) + ")" : Hex(value);
}

// Names come in table order, aliases included, so the event list has both "roller" and "wheel".
std::string NameList(const NameTable& table) {
  std::string out;
  for (size_t i = 0; i < table.count; ++i) {
    if (i) out += ", ";
    out += table.rows[i].name;
  }
  return out;
}

}  // namespace kstrsim
