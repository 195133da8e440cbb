// Inside the Win32 layer: CreateFileA hands device paths ("\\.\..." and "\\?\...")
// to the opener a simulated world installed (kwin32/extension.h).
#pragma once
#include "kwin32/types.h"

namespace kw {
// INVALID_HANDLE_VALUE with the last error set when nothing serves the path.
HANDLE OpenDevicePath(LPCSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes);
}  // namespace kw
