// Inside the Win32 layer: CreateFileA hands device paths ("\\.\..." and "\\?\...")
// to the simulated drivers through this call.
#pragma once
#include "kwin32/types.h"

namespace kw {
// INVALID_HANDLE_VALUE with the last error set when no driver serves the path.
HANDLE OpenDevicePath(LPCSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes);
}  // namespace kw
