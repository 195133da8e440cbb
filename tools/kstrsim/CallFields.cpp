#include "CallFields.h"

namespace kstrsim {

namespace {

template <class Visit>
void ForEachKeyed(const CallForm& call, Visit visit) {
  if (call.result.key != nullptr && *call.result.key) visit(CallField{call.result.key, kResult, call.result.kind});
  for (int i = 0; i < SIM_CALL_MAX_ARGS && call.args[i].kind != nullptr; ++i)
    if (call.args[i].key != nullptr && *call.args[i].key) visit(CallField{call.args[i].key, i, call.args[i].kind});
}

}  // namespace

std::optional<CallField> FindField(const CallForm& call, const std::string& key) {
  std::optional<CallField> found;
  ForEachKeyed(call, [&](const CallField& field) {
    if (!found && key == field.key) found = field;
  });
  return found;
}

std::string FieldNames(const CallForm& call) {
  std::string names;
  ForEachKeyed(call, [&](const CallField& field) { names += (names.empty() ? "" : ", ") + std::string(field.key) + "="; });
  return names.empty() ? "none" : names;
}

unsigned long long FieldValue(const SimCall& call, const CallField& field) {
  if (field.arg == kResult) return call.result;
  return (ULONG)field.arg < call.ulArgCount ? call.args[field.arg] : 0;
}

}  // namespace kstrsim
