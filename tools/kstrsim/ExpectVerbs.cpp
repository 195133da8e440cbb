// Expectations. Each one looks at the entries that arrived since the last action
// (after the world settled): per device and client they are matched in order, and
// a matched entry is not matched again. `expect nothing more` fails on any event,
// system input, device creation or removal of the window that no line matched.
#include <algorithm>
#include <cstring>

#include "CallRecords.h"
#include "ExpectWindow.h"
#include "ScenarioNames.h"
#include "Timeline.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

// The type value of a keyboard record in the Win32 INPUT structure; RunExpectInput takes any other
// type for the wheel.
constexpr ULONG kInputKeyboard = 1;

// Matches are kept by sequence number because Window hands out copies of the calls, so a mark on
// the copy would be lost.
bool Matched(const ScenarioRun& run, ULONG seq) { return run.matched.count(seq) != 0; }

}  // namespace

// With since= the window opens at that mark and can reach back over several actions; without it,
// or if the mark is not found, it opens at the last action.
unsigned WindowStart(const ScenarioRun& run, const Step& step) {
  if (const Arg* since = step.Keyword("since"))
    if (auto it = run.marks.find(since->text); it != run.marks.end()) return it->second;
  return run.windowStart;
}

// Leaves out calls that are still running, as their results are not there yet; notes are taken
// without being done. Matched entries are dropped unless withMatched is set, which counting and
// "no call" expectations need in order to see everything.
std::vector<SimCall> Window(ScenarioRun& run, const Step& step, bool withMatched) {
  std::vector<SimCall> window;
  for (SimCall& call : CallsSince(run, WindowStart(run, step)))
    if ((call.bDone || call.direction == SIM_CALL_NOTE) && (withMatched || !Matched(run, call.ulSequence)))
      window.push_back(std::move(call));
  return window;
}

// Each entry starts with a line break, so the text can follow a colon directly. The text in none
// is used only for an empty list; callers that know they have entries pass "".
std::string Listed(ScenarioRun& run, const std::vector<SimCall>& calls, const char* none) {
  if (calls.empty()) return none;
  std::string out;
  for (const SimCall& call : calls) out += "\n    " + std::to_string(call.ulSequence) + "  " + DescribeCall(run, call);
  return out;
}

namespace {

// System input has no operation of its own in the timeline: it is a DeviceControl whose second
// argument is QD_SEND_INPUT.
bool IsSendInput(const SimCall& call) { return call.operation == "DeviceControl" && call.args[1] == QD_SEND_INPUT; }

// The size is compared first, because std::equal would otherwise read past the end of a shorter
// answer. Bytes beyond the wanted ones are ignored.
bool PrefixEquals(const std::vector<BYTE>& have, const std::vector<uint8_t>& want) {
  return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
}

}  // namespace

std::string CheckExpectDevice(ParseState& state, const Step& step, int* column) {
  (void)state;
  const Arg* reason = step.Keyword("reason");
  if (reason != nullptr && step.Positional(1)->text != "gone") {
    *column = reason->column;
    return "reason= belongs to expect device ... gone";
  }
  return "";
}

// Compares with the last stored answer and does not use it up, so several lines can check the same
// one. The status is compared before count and bytes, so a wrong status is what gets reported.
bool RunExpectAnswer(ScenarioRun& run, const Step& step) {
  const LastAnswer& answer = run.answer;
  std::string expected = "answer " + Decoded("status", step.Positional(0)->number);
  if (step.Has("count")) expected += " count " + std::to_string(step.Number("count", 0));
  if (!answer.present) return run.Fail(step, expected, "no call into the module has answered yet");
  std::string got =
      Decoded("status", answer.value) + " to \"" + answer.what + "\" (line " + std::to_string(answer.line) + ")";
  // A negative count means that the answer carried none.
  if (answer.count >= 0) got += ", count " + std::to_string(answer.count);
  if (answer.value != step.Positional(0)->number) return run.Fail(step, expected, got);
  if (step.Has("count") && answer.count != step.Number("count", 0)) return run.Fail(step, expected, got);
  if (const Arg* bytes = step.Keyword("bytes"); bytes && !PrefixEquals(answer.bytes, bytes->bytes)) {
    std::string have;
    // Shows no more bytes than the step asked for, which is the part that was compared.
    for (size_t i = 0; i < answer.bytes.size() && i < bytes->bytes.size(); ++i) {
      char b[4];
      // Two digits, a space and the terminator fill the four bytes exactly.
      snprintf(b, sizeof(b), "%02X ", answer.bytes[i]);
      have += b;
    }
    return run.Fail(step, expected + " with bytes " + bytes->text, "answer bytes " + have);
  }
  return true;
}

// Works in two steps: it first gathers the unmatched dispatches that reached this client from this
// device, then holds the first of them against the step. A later event that would fit does not
// help, which is how the order gets checked.
bool RunExpectEvent(ScenarioRun& run, const Step& step) {
  const std::string& clientName = step.Positional(0)->text;
  const std::string& deviceName = step.Positional(1)->text;
  ULONG kind = (ULONG)step.Positional(2)->number;
  WorldDevice* device = run.Device(deviceName);
  std::string expected = clientName + " receives " + Decoded("event", kind) + " of " + deviceName;
  if (step.Has("data")) expected += " with data " + Hex(step.Number("data", 0));
  if (step.Has("kind")) expected += " of kind " + Decoded("status-kind", step.Number("kind", 0));
  if (step.Has("value")) expected += " value " + std::to_string(step.Number("value", 0));
  // A dispatch that names a registration of the host's own (a receiver's status
  // callback) reaches, by the host's routing, the clients routed for its code on
  // the device: the client's registration for this event stands in for it.
  const WorldClient::Registration* routed = nullptr;
  // Without a break, the last fitting registration is the one kept.
  if (auto it = run.clients.find(clientName); it != run.clients.end())
    for (const WorldClient::Registration& reg : it->second.registrations)
      if (reg.device == deviceName && std::find(reg.codes.begin(), reg.codes.end(), kind) != reg.codes.end())
        routed = &reg;
  std::vector<SimCall> theirs;
  for (const SimCall& call : Window(run, step)) {
    std::string client;
    if (call.operation != "DeviceDispatchEvent" || !device || call.args[0] != device->duid) continue;
    const WorldClient::Registration* named = run.RegistrationOf(call.args[1], &client);
    // A dispatch to a client's registration counts only for that client. One that names none of
    // them counts for this client if it is routed for the event.
    if ((named != nullptr && client == clientName) || (named == nullptr && routed != nullptr)) theirs.push_back(call);
  }
  if (theirs.empty()) {
    std::vector<SimCall> events;
    for (const SimCall& call : Window(run, step))
      if (call.operation == "DeviceDispatchEvent") events.push_back(call);
    return run.Fail(step, expected, Listed(run, events, "no event arrived since the last action"));
  }
  // In order: the first unmatched event of this device and client is the one.
  const SimCall& call = theirs.front();
  ULONG data = (ULONG)call.args[2];
  const WorldClient::Registration* named = run.RegistrationOf(call.args[1], nullptr);
  // One of the two is set here, since a dispatch without a client's registration was gathered only
  // when routed was found.
  ULONG got = DispatchedEventKind(named != nullptr ? named : routed, data);
  // A receiver status is also satisfied by a keyboard status, but an expected keyboard status is
  // not satisfied by a receiver's.
  bool ok = got == kind || (kind == QD_EVENT_RECEIVER_STATUS && got == QD_EVENT_KEYBOARD_STATUS);
  ok = ok && (!step.Has("data") || data == (ULONG)step.Number("data", 0));
  // The data word carries the kind in its low half and the value in its high half: 0x00320001 is
  // kind 1 with value 50.
  ok = ok && (!step.Has("kind") || (data & 0xFFFF) == (ULONG)step.Number("kind", 0));
  ok = ok && (!step.Has("value") || (data >> 16) == (ULONG)step.Number("value", 0));
  ok = ok && (!step.Has("answered") || call.result == (ULONGLONG)step.Number("answered", 0));
  // Here the bytes must be equal in full, unlike those of expect answer, where a matching start is
  // enough.
  if (const Arg* bytes = step.Keyword("bytes"))
    ok = ok && call.data == std::vector<BYTE>(bytes->bytes.begin(), bytes->bytes.end());
  if (!ok) return run.Fail(step, expected, Listed(run, {call}, ""));
  // Reached only on success, so an event that failed its line stays unmatched.
  run.matched.insert(call.ulSequence);
  return true;
}

// Takes the first unmatched input, key or wheel, so the two kinds must be expected in the order in
// which they were sent.
bool RunExpectInput(ScenarioRun& run, const Step& step) {
  bool wantKey = step.Positional(0)->number == 0;
  std::string expected = std::string("system input: ") + (wantKey ? "key" : "wheel");
  for (const char* field : {"vk", "scan", "flags", "data"})
    if (step.Has(field)) expected += std::string(" ") + field + " " + Hex(step.Number(field, 0));
  std::vector<SimCall> inputs;
  for (const SimCall& call : Window(run, step))
    if (IsSendInput(call)) inputs.push_back(call);
  if (inputs.empty()) return run.Fail(step, expected, "no system input since the last action");
  const SimCall& call = inputs.front();
  bool isKey = Le32(call.data, 4) == kInputKeyboard;
  bool ok = isKey == wantKey;
  // The fields are read by the type that arrived, not the one wanted, because the two layouts
  // differ; a wrong type has already made ok false. The offsets are those of a 32-bit INPUT record
  // that starts at byte 4.
  if (isKey) {
    // One word holds both codes: 0x001E0041 is vk 0x41 with scan 0x1E.
    ULONG word = Le32(call.data, 8);
    ok = ok && (!step.Has("vk") || (word & 0xFFFF) == (ULONG)step.Number("vk", 0));
    ok = ok && (!step.Has("scan") || (word >> 16) == (ULONG)step.Number("scan", 0));
    ok = ok && (!step.Has("flags") || Le32(call.data, 12) == (ULONG)step.Number("flags", 0));
  } else {
    // Compared as signed 32-bit values because a wheel can turn backwards: -120 arrives as
    // 0xFFFFFF88.
    ok = ok && (!step.Has("data") || (LONG)Le32(call.data, 16) == (LONG)step.Number("data", 0));
    ok = ok && (!step.Has("flags") || Le32(call.data, 20) == (ULONG)step.Number("flags", 0));
  }
  if (!ok) return run.Fail(step, expected, Listed(run, {call}, ""));
  run.matched.insert(call.ulSequence);
  return true;
}

// Checks the host's list as it stands now, then marks the calls that brought the device there. Any
// state other than gone needs the device in the list; only visible and hidden also look at whether
// it is shown.
bool RunExpectDevice(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  const std::string& state = step.Positional(1)->text;
  WorldDevice* device = run.Device(name);
  std::string expected = name + " " + state;
  // A device that never had a duid cannot count as gone, so this comes before the states are told
  // apart.
  if (device == nullptr || device->duid == 0) return run.Fail(step, expected, name + " never entered the host's list");
  tDevice* pDevice = SimHostFindDevice(run.host, device->duid);
  std::vector<SimCall> window = Window(run, step);
  if (state == "gone") {
    if (pDevice != nullptr) return run.Fail(step, expected, name + " is still in the host's list");
    // Absence from the list is not enough: the removal must also be on record, and marking it
    // keeps expect nothing more from reporting it.
    const SimCall* removal = RemovalOf(run, device->duid);
    if (removal == nullptr) return run.Fail(step, expected, "it left the list without a DeviceRemove");
    if (step.Has("reason") && removal->args[2] != (ULONGLONG)step.Number("reason", 0))
      return run.Fail(step, expected + " with reason " + Decoded("reason", step.Number("reason", 0)),
                      Listed(run, {*removal}, ""));
    run.matched.insert(removal->ulSequence);
    return true;
  }
  if (pDevice == nullptr) return run.Fail(step, expected, name + " is not in the host's list");
  if (state == "visible" && !pDevice->bVisible) return run.Fail(step, expected, name + " is present but not shown");
  if (state == "hidden" && pDevice->bVisible) return run.Fail(step, expected, name + " is shown");
  if (step.Has("model") && pDevice->Model != (ULONG)step.Number("model", 0))
    return run.Fail(step, expected + " of model " + Decoded("model", step.Number("model", 0)),
                    "model " + Decoded("model", pDevice->Model));
  if (const Arg* parent = step.Keyword("parent")) {
    WorldDevice* pParent = run.Device(parent->text);
    if (pParent == nullptr || pParent->duid == 0 || pDevice->ParentDUID != pParent->duid)
      return run.Fail(step, expected + " with parent " + parent->text,
                      "parent " + DeviceLabel(run, pDevice->ParentDUID));
  }
  // One line accounts for the creation and every showing of the device in the window. DeviceCreate
  // is recognised by its result, since the duid is what it returns, and DeviceShow by its first
  // argument.
  for (const SimCall& call : window)
    if ((call.operation == "DeviceCreate" && call.result == device->duid) ||
        (call.operation == "DeviceShow" && call.args[0] == device->duid))
      run.matched.insert(call.ulSequence);
  return true;
}

// Counts the list as it is now and marks nothing, so creations and removals still need lines of
// their own before expect nothing more.
bool RunExpectDevices(ScenarioRun& run, const Step& step) {
  ULONG want = (ULONG)step.Positional(0)->number;
  ULONG have = SimHostDeviceCount(run.host);
  if (have == want) return true;
  std::string list;
  for (tDevice* pDevice : SimHostDevices(run.host)) {
    list += ' ';
    list += DeviceLabel(run, pDevice->DUID);
  }
  return run.Fail(step, std::to_string(want) + " devices in the host's list", std::to_string(have) + ":" + list);
}

// Finds the text anywhere in a trace line, with case counting.
static std::vector<SimCall> TracesWith(ScenarioRun& run, const Step& step, const std::string& text) {
  std::vector<SimCall> found;
  for (const SimCall& call : Window(run, step))
    if (call.operation == "trace" && call.detail.find(text) != std::string::npos) found.push_back(call);
  return found;
}

// The line found is not marked as matched, so the same trace can satisfy several expectations, in
// any order.
bool RunExpectTrace(ScenarioRun& run, const Step& step) {
  const std::string& text = step.Positional(0)->text;
  if (!TracesWith(run, step, text).empty()) return true;
  size_t lines = 0;
  for (const SimCall& call : Window(run, step)) lines += call.operation == "trace";
  return run.Fail(step, "a trace line containing \"" + text + "\"",
                  std::to_string(lines) + " trace lines since the last action, none with it (--trace shows them)");
}

bool RunExpectNoTrace(ScenarioRun& run, const Step& step) {
  std::vector<SimCall> found = TracesWith(run, step, step.Positional(0)->text);
  if (found.empty()) return true;
  return run.Fail(step, "no trace line containing \"" + step.Positional(0)->text + "\"", Listed(run, found, ""));
}

// Relies on the lines before it having marked what they matched, so it belongs after them. Calls
// the scenario made itself are left out, and other operations, such as an unmatched DeviceShow, do
// not make it fail.
bool RunExpectNothingMore(ScenarioRun& run, const Step& step) {
  std::vector<SimCall> unchecked;
  for (const SimCall& call : Window(run, step))
    if (!run.IsScenarioCall(call.ulSequence) && (call.operation == "DeviceDispatchEvent" || IsSendInput(call) ||
                                                 call.operation == "DeviceCreate" || call.operation == "DeviceRemove"))
      unchecked.push_back(call);
  if (unchecked.empty()) return true;
  return run.Fail(step, "nothing more since the last action", Listed(run, unchecked, ""));
}

}  // namespace kstrsim
