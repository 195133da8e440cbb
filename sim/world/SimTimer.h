// One background thread of the simulated world that runs jobs at a due time.
// Delays are the module's milliseconds, scaled like every wait of the layer.
#pragma once
#include <functional>
#include "kwin32/types.h"

namespace simworld {
void RunAfter(DWORD moduleMs, std::function<void()> job);
inline void RunSoon(std::function<void()> job) { RunAfter(0, std::move(job)); }
}  // namespace simworld
