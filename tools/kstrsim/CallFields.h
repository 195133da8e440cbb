// The host calls by their arguments' names, as a scenario writes them in an
// expectation: for each call the recorder keeps, which argument (or the result)
// carries its device, parent, type, bus, lock id, reason, event, function, control
// code or parameter, and its kind, as CallDecoder.h names kinds. Values are written
// with the same name tables (ScenarioNames.h), and a failure shows the calls as the
// timeline describes them (CallDecoder.h).
#pragma once
#include <string>
#include <vector>

#include "SimRecorder.h"

namespace kstrsim {

struct CallField {
  const char* key;    // as a scenario writes it: device=, reason= ...
  int arg;            // the argument's index; kResult for the call's result
  const char* table;  // the name table of its value; "device" for a record's DUID
};
constexpr int kResult = -1;

struct CallFieldList {
  const char* operation;
  std::vector<CallField> fields;
};

// nullptr for a call the table does not know.
const CallFieldList* FindCallFields(const std::string& operation);
const CallField* FindField(const CallFieldList& call, const std::string& key);
// The operations, or a call's fields, comma separated (for error messages).
std::string CallNames();
std::string FieldNames(const CallFieldList& call);
// The value of a field in a recorded call.
unsigned long long FieldValue(const SimCall& call, const CallField& field);

}  // namespace kstrsim
