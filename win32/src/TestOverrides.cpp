// Test settings of the local time and the process id that the layer reports.
#include <mutex>

#include "ClockHooks.h"
#include "kwin32/testing_diag.h"

namespace {

std::mutex g_lock;
SYSTEMTIME g_time;

bool FixedLocalTime(LPSYSTEMTIME time) {
  std::lock_guard guard(g_lock);
  *time = g_time;
  return true;
}

}  // namespace

namespace kwin32 {

void SetLocalTimeForTest(const SYSTEMTIME* time) {
  if (time != nullptr) {
    std::lock_guard guard(g_lock);
    g_time = *time;
  }
  kw::SetLocalTimeSource(time != nullptr ? &FixedLocalTime : nullptr);
}

void SetProcessIdForTest(DWORD processId) { kw::SetProcessIdOverride(processId); }

}  // namespace kwin32
