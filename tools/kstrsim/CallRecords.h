// The host's records as the run reads them. Every reader (the timeline, the
// expectations, the device paths) asks only for what came since a sequence it
// remembers, and after each step the records that nothing can still look at are
// dropped: those before the window of the next expectation, the oldest mark and
// the timeline's last printed line. So a step costs the same at the end of a long
// scenario as at its start, and the run's memory stays flat.
#pragma once
#include <vector>

#include "ScenarioRun.h"

namespace kstrsim {

// The kept records from sequence `first` on, in order.
std::vector<SimCall> CallsSince(const ScenarioRun& run, unsigned first);

// Notes what later steps still need of the records read so far (the removal of
// each named record) and drops what no reader can look at any more.
void ConsumeRecords(ScenarioRun& run);

// The host's successful DeviceRemove of the record, or nullptr when it has none.
const SimCall* RemovalOf(ScenarioRun& run, uint64_t duid);

}  // namespace kstrsim
