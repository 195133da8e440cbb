// The PS/2 verbs: the keyboard's own reports, whether it answers commands, and a
// receiver that serves another cordless keyboard.
#include "Ps2Path.h"
#include "ProductTable.h"
#include "SimPs2.h"
#include "VerbFunctions.h"

namespace kstrsim {

bool RunPs2State(ScenarioRun& run, const Step& step) {
  WorldDevice* device = run.Device(step.Positional(0)->text);
  if (device == nullptr || !device->plugged)
    return run.Fail(step, "a report of " + step.Positional(0)->text, "it is not plugged");
  // Only values named in the step are set; the others are left alone, and the default 0 is never
  // used because Has has already found the argument.
  if (step.Has("model")) simps2::SetModel((USHORT)step.Number("model", 0));
  if (step.Has("sub-model")) simps2::SetSubModel((USHORT)step.Number("sub-model", 0));
  if (step.Has("battery")) simps2::SetBattery((ULONG)step.Number("battery", 0));
  if (step.Has("channel")) simps2::SetChannel((ULONG)step.Number("channel", 0));
  if (step.Has("status")) simps2::SetStatus((ULONG)step.Number("status", 0));
  if (step.Has("flock")) simps2::SetFLock((ULONG)step.Number("flock", 0));
  // Sent once, after all the given values are in place. A step that names no value still sends.
  simps2::SendInfo();
  return true;
}

bool RunPs2Answers(ScenarioRun& run, const Step& step) {
  (void)run;
  const std::string& how = step.Positional(0)->text;
  // Starts from the current switches so that the other settings, such as a key block fault from
  // RunPs2Secure, stay as they are.
  simps2::Switches switches = simps2::GetSwitches();
  // The two switches exclude each other: "no" sets silent, "late" sets late, and any other word
  // clears both.
  switches.silent = how == "no";
  switches.late = how == "late";
  simps2::SetSwitches(switches);
  return true;
}

bool RunPs2Pair(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* receiver = run.Device(name);
  if (receiver == nullptr || !receiver->plugged)
    return run.Fail(step, "a new keyboard for " + name, "it is not plugged");
  const std::string& keyboardName = step.Keyword("keyboard")->text;
  // The old keyboard is marked unplugged before the new entry is filled, so if both have the same
  // name the plugged = true below wins.
  if (WorldDevice* old = run.Device(receiver->partner)) old->plugged = false;
  WorldDevice& keyboard = run.devices[keyboardName];
  keyboard.name = keyboardName;
  keyboard.kind = NameKind::Ps2PairedKeyboard;
  keyboard.model = (uint32_t)step.Number("model", PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD_B);
  keyboard.partner = name;
  keyboard.plugged = true;
  // Receiver and keyboard name each other as partner; both links must change together.
  receiver->partner = keyboardName;
  const tProductRow* pRow = ProductTableFindModel(keyboard.model);
  if (pRow == nullptr) return run.Fail(step, "a new keyboard for " + name, "its model is not in the product table");
  simps2::SetSubModel(Ps2ReportedSubModel(pRow->ulSubID));
  simps2::SendInfo();
  return true;
}

bool RunPs2Secure(ScenarioRun& run, const Step& step) {
  // A refused key ends the step here, before the switches are touched.
  if (!simps2::SetCryptoKey(step.Keyword("key")->text))
    return run.Fail(step, "a key of 16 characters of 23456789SDFGHJKL", step.Keyword("key")->text);
  static const std::pair<const char*, simps2::KeyBlockFault> kFaults[] = {
      {"none", simps2::KeyBlockFault::None},
      {"wrong-header", simps2::KeyBlockFault::WrongHeader},
      {"invalid-code", simps2::KeyBlockFault::InvalidCode},
      {"short-block", simps2::KeyBlockFault::ShortBlock},
      {"no-answer", simps2::KeyBlockFault::NoAnswer},
  };
  simps2::Switches switches = simps2::GetSwitches();
  // Cleared first, so a step without fault= also ends a fault set by an earlier step.
  switches.keyBlockFault = simps2::KeyBlockFault::None;
  switches.keyBlockFaults = 0;
  if (const Arg* fault = step.Keyword("fault")) {
    for (const auto& [word, value] : kFaults)
      if (fault->text == word) switches.keyBlockFault = value;
    // Without a count the fault stays.
    switches.keyBlockFaults = (int)step.Number("times", -1);
  }
  simps2::SetSwitches(switches);
  return true;
}

}  // namespace kstrsim
