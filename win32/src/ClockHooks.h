// Inside the Win32 layer: hooks through which tests of other areas can fix what
// GetLocalTime and GetCurrentProcessId report.
#pragma once
#include "kwin32/types.h"

namespace kw {

// When set and it returns true, GetLocalTime reports what it filled in.
typedef bool (*LocalTimeSource)(LPSYSTEMTIME time);
void SetLocalTimeSource(LocalTimeSource source);

// Non-zero: GetCurrentProcessId reports this value instead of the real one.
void SetProcessIdOverride(DWORD processId);

}  // namespace kw
