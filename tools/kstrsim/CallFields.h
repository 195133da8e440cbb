// The host calls' arguments by the keys a scenario writes in an expectation
// (`expect call DeviceRemove device=K1 reason=replaced`), read from the timeline's
// own table of each call's arguments (CallDecoder.h): the key, where the call
// carries the value (an argument or the result) and its kind. Values are written
// with the same name tables (ScenarioNames.h); a failure shows the calls as the
// timeline describes them.
#pragma once
#include <optional>
#include <string>

#include "CallDecoder.h"

namespace kstrsim {

struct CallField {
  const char* key;
  int arg;           // the argument's index; kResult for the call's result
  const char* kind;  // as CallDecoder.h names kinds ("device" compares with a record)
};
constexpr int kResult = -1;

// The fields a call has; nullopt for a key it does not have.
std::optional<CallField> FindField(const CallForm& call, const std::string& key);
// Its keys, comma separated (for error messages).
std::string FieldNames(const CallForm& call);
// The value of a field in a recorded call.
unsigned long long FieldValue(const SimCall& call, const CallField& field);

}  // namespace kstrsim
