// CreateFileA for device paths only, until the files of the layer provide the full
// one (which takes precedence over this weak definition).
#include <cstring>

#include "device_open.h"
#include "kwin32/windows.h"
#include "objects.h"

extern "C" __attribute__((weak, visibility("default"))) HANDLE WINAPI CreateFileA(
    LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
    DWORD dwFlagsAndAttributes, HANDLE) {
  kw::CheckTerminated();
  if (kw::ConsumeFault("CreateFileA")) return INVALID_HANDLE_VALUE;
  if (lpFileName != nullptr && (strncmp(lpFileName, "\\\\.\\", 4) == 0 || strncmp(lpFileName, "\\\\?\\", 4) == 0))
    return kw::OpenDevicePath(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
