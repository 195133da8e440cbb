// Expectations on the calls between the module and the host, by name with their
// arguments decoded (CallFields.h). Per call and device, calls match in order: the
// first call of that name (on that device, with device=) not yet matched must carry
// the fields given. With count=, exactly that many in the window carry them,
// matched before or not, and all match.
// `expect no call` holds when none in the window carries them.
#include <algorithm>
#include <set>

#include "CallFields.h"
#include "ExpectWindow.h"
#include "ScenarioNames.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

// Keys every call takes besides its own fields.
bool IsCommonKey(const std::string& key) {
  return key == "result" || key == "count" || key == "since" || key == "functions" || key == "events";
}

std::string Expected(const Step& step, const char* what) {
  std::string text = std::string(what) + " " + step.Positional(0)->text;
  for (const Arg& arg : step.args)
    if (!arg.key.empty() && arg.key != "since") text += " " + arg.key + "=" + arg.text;
  return text;
}

// Holds when the field's value in the call is what the step says; a device field
// compares with the record the device's name stands for.
bool FieldHolds(ScenarioRun& run, const SimCall& call, const CallField& field, const Arg& arg) {
  unsigned long long value = FieldValue(call, field);
  if (field.kind != nullptr && std::string(field.kind) == "device") {
    WorldDevice* device = run.Device(arg.text);
    return device != nullptr && device->duid != 0 && value == device->duid;
  }
  return value == (unsigned long long)arg.number;
}

bool SameCodes(const std::vector<ULONG>& have, const Arg& want) {
  std::multiset<int64_t> a(have.begin(), have.end()), b(want.numbers.begin(), want.numbers.end());
  return a == b;
}

bool Carries(ScenarioRun& run, const SimCall& call, const CallForm& form, const Step& step, bool withSelector) {
  for (const Arg& arg : step.args) {
    if (arg.key.empty() || arg.key == "count" || arg.key == "since") continue;
    if (arg.key == "device" && !withSelector) continue;
    if (arg.key == "result") {
      if (!call.bDone || call.result != (ULONGLONG)arg.number) return false;
    } else if (arg.key == "functions") {
      if (!SameCodes(call.functions, arg)) return false;
    } else if (arg.key == "events") {
      if (!SameCodes(call.events, arg)) return false;
    } else if (std::optional<CallField> field = FindField(form, arg.key); !field || !FieldHolds(run, call, *field, arg)) {
      return false;
    }
  }
  return true;
}

// The calls of the step's name in its window, the scenario's own left out.
std::vector<SimCall> CallsOf(ScenarioRun& run, const Step& step, bool withMatched = false) {
  std::vector<SimCall> calls;
  for (SimCall& call : Window(run, step, withMatched))
    if (call.operation == step.Positional(0)->text && !run.IsScenarioCall(call.ulSequence))
      calls.push_back(std::move(call));
  return calls;
}

}  // namespace

std::string CheckExpectCall(ParseState& state, const Step& step, int* column) {
  (void)state;
  const Arg* operation = step.Positional(0);
  const CallForm* form = FindCallForm(operation->text);
  if (form == nullptr) {
    *column = operation->column;
    return "\"" + operation->text + "\" is no host call the timeline knows (the scenario guide lists them)";
  }
  for (const Arg& arg : step.args) {
    if (arg.key.empty()) continue;
    bool lists = arg.key == "functions" || arg.key == "events";
    if ((IsCommonKey(arg.key) && (!lists || operation->text == "DeviceShow")) || FindField(*form, arg.key))
      continue;
    *column = arg.column - (int)arg.key.size() - 1;
    return arg.key + "= is no field of " + operation->text + " (its fields: " + FieldNames(*form) +
           (operation->text == "DeviceShow" ? ", functions=, events=" : "") + ")";
  }
  return "";
}

bool RunExpectCall(ScenarioRun& run, const Step& step) {
  const CallForm* form = FindCallForm(step.Positional(0)->text);
  std::string expected = Expected(step, "a call");
  std::vector<SimCall> calls = CallsOf(run, step, step.Has("count"));
  if (step.Has("count")) {
    std::vector<const SimCall*> carrying;
    for (const SimCall& call : calls)
      if (Carries(run, call, *form, step, true)) carrying.push_back(&call);
    if ((int64_t)carrying.size() != step.Number("count", 0))
      return run.Fail(step, expected,
                      std::to_string(carrying.size()) + " did, of these:" + Listed(run, calls, " none since the last action"));
    for (const SimCall* call : carrying) run.matched.insert(call->ulSequence);
    return true;
  }
  // In order: the first call of the device (any device, without device=).
  for (const SimCall& call : calls) {
    if (step.Has("device") && !Carries(run, call, *form, Step{.args = {*step.Keyword("device")}}, true)) continue;
    if (!Carries(run, call, *form, step, false))
      return run.Fail(step, expected, "the next one was:" + Listed(run, {call}, ""));
    run.matched.insert(call.ulSequence);
    return true;
  }
  return run.Fail(step, expected, Listed(run, calls, "no such call since the last action"));
}

bool RunExpectNoCall(ScenarioRun& run, const Step& step) {
  const CallForm* form = FindCallForm(step.Positional(0)->text);
  std::vector<SimCall> found;
  for (const SimCall& call : CallsOf(run, step, true))
    if (Carries(run, call, *form, step, true)) found.push_back(call);
  if (found.empty()) return true;
  return run.Fail(step, Expected(step, "no call"), Listed(run, found, ""));
}

}  // namespace kstrsim
