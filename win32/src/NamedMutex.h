// Inside the Win32 layer: CreateMutexA with a name ends here. The default keeps
// the name inside this process; a cross-process implementation may replace it.
#pragma once
#include "kwin32/types.h"

namespace kw {
// A handle to the named mutex (ERROR_ALREADY_EXISTS as last error, and no initial
// ownership, when the name was live), or NULL with the last error set.
HANDLE CreateNamedMutex(LPCSTR name, BOOL initialOwner);
}  // namespace kw
