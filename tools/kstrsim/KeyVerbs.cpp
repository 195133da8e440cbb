// A USB keyboard's reports, as its keyboard filter passes them on, on every bench:
// written as bytes, roller turns, keys by name, the sleep key and the key map. Keys
// pressed by name are held until released by name;
// each press and release sends the consumer-control report of everything held,
// laid out for the standard collection: one consumer usage in data 0-1 and one
// button in data 2.
#include <algorithm>

#include "KeyboardPath.h"
#include "ScenarioNames.h"
#include "Settle.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

constexpr uint32_t kPageShift = 16;
constexpr uint32_t kConsumerPage = 0x0C;
constexpr uint32_t kButtonPage = 0x09;
constexpr uint32_t kLargestButton = 0xFF;

uint32_t PageOf(uint32_t keyCode) { return (keyCode >> kPageShift) & 0xFF; }
uint32_t UsageOf(uint32_t keyCode) { return keyCode & 0xFFFF; }

WorldDevice* KeyboardNamed(ScenarioRun& run, const Step& step) { return run.Device(step.Positional(0)->text); }

// The report of the keys held; false when they do not fit the collection's layout.
bool HeldReport(const std::vector<uint32_t>& held, KeyReport* pReport, std::string* pWhy) {
  uint32_t consumer = 0, button = 0;
  for (uint32_t key : held) {
    uint32_t& slot = PageOf(key) == kConsumerPage ? consumer : button;
    if (slot != 0) {
      *pWhy = "the consumer collection holds one consumer key and one button at a time";
      return false;
    }
    slot = UsageOf(key);
  }
  *pReport = MakeKeyReport(kConsumerReportId, (uint8_t)consumer, (uint8_t)(consumer >> 8), (uint8_t)button);
  return true;
}

bool SendHeld(ScenarioRun& run, const Step& step, WorldDevice& device) {
  KeyReport report;
  std::string why;
  if (!HeldReport(device.heldKeys, &report, &why)) return run.Fail(step, "a report of the keys held", why);
  return KeyboardReport(run, device, report);
}

}  // namespace

// A report written as its bytes, corded and paired keyboards alike.
bool KeyboardKey(ScenarioRun& run, WorldDevice& device, const Step& step) {
  const std::vector<uint8_t>& bytes = step.Positional(1)->bytes;
  KeyReport report{};
  for (size_t i = 0; i < report.size() && i < bytes.size(); ++i) report[i] = bytes[i];
  return KeyboardReport(run, device, report);
}

// The filter's roller report carries a signed byte: a longer turn comes as several.
// A keyboard sends one report each time it is polled, so the next part comes once the
// module has taken the last one and waits on its next read, never while it still
// handles it (which would make the timeline depend on the threads' speed).
bool KeyboardRoller(ScenarioRun& run, WorldDevice& device, const Step& step) {
  constexpr int64_t kLargestStep = 127;
  int64_t left = step.Positional(1)->number;
  bool first = true;
  do {
    std::string busy;
    if (!first && !SettleWorld(run, run.options.settleLimitMs, &busy))
      return run.Fail(step, "a quiet world between the turn's reports", "still busy:" + busy);
    first = false;
    int64_t part = left > kLargestStep ? kLargestStep : left < -kLargestStep ? -kLargestStep : left;
    if (!KeyboardReport(run, device, MakeKeyReport(kRollerReportId, (uint8_t)(int8_t)part))) return false;
    left -= part;
  } while (left != 0);
  return true;
}

std::string CheckUsbKeyboard(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  auto it = state.names.find(device->text);
  NameKind kind = it == state.names.end() ? NameKind::Client : it->second;
  if (kind == NameKind::UsbKeyboard || kind == NameKind::PairedKeyboard) return "";
  *column = device->column;
  return device->text + " is a " + NameKindText(kind) + ": only USB keyboards send these reports";
}

// A key written as a number must be one the consumer report can carry.
std::string CheckKeyByName(ParseState& state, const Step& step, int* column) {
  std::string wrong = CheckUsbKeyboard(state, step, column);
  if (!wrong.empty()) return wrong;
  const Arg* key = step.Positional(1);
  int64_t named = 0;
  if (LookUpName(*FindNameTable("key"), key->text, &named)) return "";
  uint32_t code = (uint32_t)key->number;
  bool usable = (code >> 24) == 0 && UsageOf(code) != 0 &&
                (PageOf(code) == kConsumerPage || (PageOf(code) == kButtonPage && UsageOf(code) <= kLargestButton));
  if (usable) return "";
  *column = key->column;
  return Hex(key->number) + " is not a consumer key (0x0C....) or a button (0x090001..0x0900FF)";
}

bool RunPress(ScenarioRun& run, const Step& step) {
  WorldDevice* device = KeyboardNamed(run, step);
  uint32_t key = (uint32_t)step.Positional(1)->number;
  if (std::find(device->heldKeys.begin(), device->heldKeys.end(), key) != device->heldKeys.end())
    return run.Fail(step, "a key that is up", Decoded("key", key) + " is held already");
  device->heldKeys.push_back(key);
  return SendHeld(run, step, *device);
}

bool RunRelease(ScenarioRun& run, const Step& step) {
  WorldDevice* device = KeyboardNamed(run, step);
  uint32_t key = (uint32_t)step.Positional(1)->number;
  auto it = std::find(device->heldKeys.begin(), device->heldKeys.end(), key);
  if (it == device->heldKeys.end()) return run.Fail(step, "a held key", Decoded("key", key) + " is not held");
  device->heldKeys.erase(it);
  return SendHeld(run, step, *device);
}

bool RunSleepKey(ScenarioRun& run, const Step& step) {
  bool down = step.Positional(1)->text == "down";
  return KeyboardReport(run, *KeyboardNamed(run, step), MakeKeyReport(kSleepReportId, down ? 1 : 0));
}

bool RunKeyMap(ScenarioRun& run, const Step& step) {
  uint32_t map = (uint32_t)step.Positional(1)->number;
  return KeyboardReport(run, *KeyboardNamed(run, step),
                        MakeKeyReport(kKeyMapReportId, (uint8_t)map, (uint8_t)(map >> 8), (uint8_t)(map >> 16)));
}

}  // namespace kstrsim
