/*
 * Hands the opening of a device path to the function registered through SetDevicePathOpener, and
 * reports file-not-found while none is set; the pointer is atomic, so it can be replaced while
 * other threads open paths.
 */
#include "DeviceOpen.h"

#include <atomic>

#include "Objects.h"
#include "kwin32/extension.h"
#include "kwin32/kernel32.h"

namespace kw {

namespace {
std::atomic<kwin32::DevicePathOpener> g_opener{nullptr};
}  // namespace

HANDLE OpenDevicePath(LPCSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                      DWORD flagsAndAttributes) {
  CheckTerminated();
  if (ConsumeFault("CreateFileA")) return INVALID_HANDLE_VALUE;
  kwin32::DevicePathOpener opener = g_opener.load(std::memory_order_acquire);
  if (opener == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The opener's result goes back unchanged, so choosing the failure value is up to the opener.
  return opener(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

}  // namespace kw

namespace kwin32 {
void SetDevicePathOpener(DevicePathOpener opener) { kw::g_opener.store(opener, std::memory_order_release); }
}  // namespace kwin32
