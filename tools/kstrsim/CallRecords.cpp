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
// still running (it is read once it has returned), for the removals among them.
void NoteEnded(ScenarioRun& run) {
  if (run.host == nullptr) return;
  ULONG readUpTo = run.consumedUpTo;
  for (const SimCall& call : SimRecordEndedOf(&run.host->recorder, run.consumedUpTo + 1, "DeviceRemove", &readUpTo))
    if (call.result == TRUE && Named(run, call.args[1])) run.removals.emplace(call.args[1], call);
  run.consumedUpTo = readUpTo;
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
  // Likewise the driver requests matched before every window that can still look at them.
  for (auto& [driver, matched] : run.requestsMatched) {
    auto at = run.requestsAtAction.find(driver);
    size_t first = at != run.requestsAtAction.end() ? at->second : 0;
    for (const auto& [name, counts] : run.requestsAtMark) {
      auto mark = counts.find(driver);
      first = std::min(first, mark != counts.end() ? mark->second : 0);
    }
    matched.erase(matched.begin(), matched.lower_bound(first));
  }
}

const SimCall* RemovalOf(ScenarioRun& run, uint64_t duid) {
  NoteEnded(run);
  auto it = run.removals.find(duid);
  return it == run.removals.end() ? nullptr : &it->second;
}

}  // namespace kstrsim
