// The parse-time rules of the PS/2 verbs, the same on every bench.
#include "VerbFunctions.h"

namespace kstrsim {

std::string CheckPs2Device(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  auto it = state.names.find(device->text);
  NameKind kind = it == state.names.end() ? NameKind::Client : it->second;
  *column = device->column;
  if (kind != NameKind::Ps2Keyboard && kind != NameKind::Ps2Receiver && kind != NameKind::Ps2PairedKeyboard)
    return device->text + " is not a PS/2 device";
  return "";
}

std::string CheckPs2Pair(ParseState& state, const Step& step, int* column) {
  const Arg* device = step.Positional(0);
  auto it = state.names.find(device->text);
  *column = device->column;
  if (it == state.names.end() || it->second != NameKind::Ps2Receiver) return device->text + " is not a PS/2 receiver";
  state.paired[device->text] = step.Keyword("keyboard")->text;
  return "";
}

}  // namespace kstrsim
