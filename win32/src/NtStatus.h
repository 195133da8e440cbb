// Inside the Win32 layer: the NTSTATUS a driver completes a request with, and the
// Win32 error a caller then sees.
#pragma once
#include "kwin32/types.h"

namespace kw {
// Success and informational statuses (the two high bits clear or 01).
inline bool NtStatusSucceeded(NTSTATUS status) { return status >= 0; }
// The Win32 error a failed or warning status stands for; ERROR_MR_MID_NOT_FOUND
// for a status the layer does not know, as the system answers.
DWORD Win32ErrorOfStatus(NTSTATUS status);
// The status a request that fails with a Win32 error ends with (0 for success).
NTSTATUS StatusOfWin32Error(DWORD error);
}  // namespace kw
