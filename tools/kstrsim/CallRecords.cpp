#include "CallRecords.h"

#include <algorithm>

#include "Bench.h"

namespace kstrsim {

namespace {

bool Named(const ScenarioRun& run, uint64_t duid) {
  for (const auto& [name, device] : run.devices)
    if (device.duid == duid) return true;
  return false;
}

// Reads the records that have ended since the last look, up to the first call
// still running (it is read once it has returned).
void NoteEnded(ScenarioRun& run) {
  for (const SimCall& call : CallsSince(run, run.consumedUpTo + 1)) {
    if (!call.bDone && call.direction != SIM_CALL_NOTE) break;
    run.consumedUpTo = call.ulSequence;
    if (call.operation == "DeviceRemove" && call.result == TRUE && Named(run, call.args[1]))
      run.removals.emplace(call.args[1], call);
  }
}

}  // namespace

std::vector<SimCall> CallsSince(const ScenarioRun& run, unsigned first) {
  return run.host == nullptr ? std::vector<SimCall>{} : SimRecordSince(&run.host->recorder, first);
}

void ConsumeRecords(ScenarioRun& run) {
  if (run.host == nullptr) return;
  NoteEnded(run);
  // A removal matters while a scenario name still stands for its record.
  for (auto it = run.removals.begin(); it != run.removals.end();)
    it = Named(run, it->first) ? std::next(it) : run.removals.erase(it);
  unsigned keep = std::min({run.windowStart, run.printedUpTo + 1, run.consumedUpTo + 1});
  for (const auto& [name, sequence] : run.marks) keep = std::min(keep, sequence);
  SimRecordDropBefore(&run.host->recorder, keep);
  // The trace lines reach the host's records as they are written; a bench's own
  // copy of them is nobody's in a run.
  BenchForgetDebugOutput();
  run.matched.erase(run.matched.begin(), run.matched.lower_bound(keep));
}

const SimCall* RemovalOf(ScenarioRun& run, uint64_t duid) {
  NoteEnded(run);
  auto it = run.removals.find(duid);
  return it == run.removals.end() ? nullptr : &it->second;
}

}  // namespace kstrsim
