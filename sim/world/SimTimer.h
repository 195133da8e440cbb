// One background thread of the simulated world that runs jobs at a due time.
// Delays are the module's milliseconds, scaled like every wait of the layer.
#pragma once
#include <functional>
#include <cstddef>

#include "kwin32/testing.h"
#include "kwin32/types.h"

namespace simworld {
void RunAfter(DWORD moduleMs, std::function<void()> job);
// Jobs waiting or running: a driver request the world is still completing.
KWIN32_TESTAPI size_t UnfinishedJobs();
// Waits (real milliseconds) until no job waits or runs; false on time-out.
KWIN32_TESTAPI bool WaitJobsDone(DWORD realLimitMs);
inline void RunSoon(std::function<void()> job) { RunAfter(0, std::move(job)); }
}  // namespace simworld
