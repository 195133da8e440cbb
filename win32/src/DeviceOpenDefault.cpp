// Until the simulated drivers are linked in, no device path can be opened.
#include "DeviceOpen.h"

#include "kwin32/kernel32.h"

namespace kw {
__attribute__((weak)) HANDLE OpenDevicePath(LPCSTR, DWORD, DWORD, DWORD, DWORD) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
}  // namespace kw
