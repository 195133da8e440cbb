// How one recorded call reads: the kind of each argument and of the result of every
// operation the host records, and the decoding of values by kind (devices by their
// scenario names, codes by their names beside their hex value, handles and
// preparsed data by the device they belong to). The timeline, the picture and the
// expectations on host calls all decode through here.
#pragma once
#include <cstdint>
#include <string>

#include "ScenarioRun.h"
#include "SimRecorder.h"

namespace kstrsim {

// Kinds of values, beside the name tables of ScenarioNames (a table's kind decodes
// by that table):
//   device     a DUID, by its scenario name     record     a device record's address
//   handle     a handle, by the device path it was opened on
//   preparsed  HID preparsed data, by the collection it was made for
//   hex, int   a number                         skip       not shown (constants, buffers)
//   none       a result that carries nothing
struct ValueForm {
  const char* label;  // shown before the value ("lock", "reason"); "" for none
  const char* kind;
  // The key an expectation names the value by (`device=`, `lock=`, `reason=`); "" for none.
  const char* key = "";
};

struct CallForm {
  const char* operation;
  ValueForm result;
  ValueForm args[SIM_CALL_MAX_ARGS];  // ends at the first entry whose kind is nullptr
};

// The form of a recorded operation; nullptr for one without (shown in hex).
const CallForm* FindCallForm(const std::string& operation);
// A value decoded by kind: "K1", "LOCK_PS2KbdProcessDevices (0x19)", "K1 consumer handle".
std::string DecodeValue(const ScenarioRun& run, const char* kind, uint64_t value);
// Learns the names of what a call brings into being (preparsed data), before the
// call is described, and retires those it ends, after: an address given out again
// later gets a name of its own. Called once per call, in the order of the calls.
void LearnNames(ScenarioRun& run, const SimCall& call);
void RetireNames(ScenarioRun& run, const SimCall& call);
// One call, decoded (without sequence and thread).
std::string DescribeCall(ScenarioRun& run, const SimCall& call);
// A device by its scenario name ("K1"), else its DUID in hex.
std::string DeviceLabel(const ScenarioRun& run, uint64_t duid);

// The event a dispatch was for: the module passes the data and the registration,
// not the code, so a registration of several events is told apart by the data.
ULONG DispatchedEventKind(const WorldClient::Registration* reg, ULONG data);
// The 32-bit little-endian value at `offset` of a recorded block (0 past its end).
ULONG Le32(const std::vector<BYTE>& data, size_t offset);

}  // namespace kstrsim
