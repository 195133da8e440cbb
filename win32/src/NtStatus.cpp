#include "NtStatus.h"

namespace kw {

namespace {

struct StatusError {
  ULONG status;
  DWORD error;
};

// The statuses drivers of this world and the layer's files complete requests
// with. Read both ways: the first entry of an error is its status.
constexpr StatusError kStatusErrors[] = {
    {0x80000005u, 234},   // STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA
    {0xC0000001u, 31},    // STATUS_UNSUCCESSFUL: ERROR_GEN_FAILURE
    {0xC0000008u, 6},     // STATUS_INVALID_HANDLE: ERROR_INVALID_HANDLE
    {0xC000000Du, 87},    // STATUS_INVALID_PARAMETER: ERROR_INVALID_PARAMETER
    {0xC000000Eu, 2},     // STATUS_NO_SUCH_DEVICE: ERROR_FILE_NOT_FOUND
    {0xC0000010u, 1},     // STATUS_INVALID_DEVICE_REQUEST: ERROR_INVALID_FUNCTION
    {0xC0000011u, 38},    // STATUS_END_OF_FILE: ERROR_HANDLE_EOF
    {0xC0000017u, 8},     // STATUS_NO_MEMORY: ERROR_NOT_ENOUGH_MEMORY
    {0xC0000022u, 5},     // STATUS_ACCESS_DENIED: ERROR_ACCESS_DENIED
    {0xC0000023u, 122},   // STATUS_BUFFER_TOO_SMALL: ERROR_INSUFFICIENT_BUFFER
    {0xC000009Du, 1167},  // STATUS_DEVICE_NOT_CONNECTED: ERROR_DEVICE_NOT_CONNECTED
    {0xC00000B5u, 121},   // STATUS_IO_TIMEOUT: ERROR_SEM_TIMEOUT
    {0xC00000BBu, 50},    // STATUS_NOT_SUPPORTED: ERROR_NOT_SUPPORTED
    {0xC0000120u, 995},   // STATUS_CANCELLED: ERROR_OPERATION_ABORTED
    {0xC0000225u, 1168},  // STATUS_NOT_FOUND: ERROR_NOT_FOUND
};
constexpr DWORD kUnknownStatusError = 317;  // ERROR_MR_MID_NOT_FOUND
// A Win32 error without a status of its own travels as an error of the Win32
// facility, which gives the error back unchanged.
constexpr ULONG kWin32FacilityError = 0xC0070000u;

}  // namespace

DWORD Win32ErrorOfStatus(NTSTATUS status) {
  for (const StatusError& entry : kStatusErrors)
    if (entry.status == static_cast<ULONG>(status)) return entry.error;
  if ((static_cast<ULONG>(status) & 0xFFFF0000u) == kWin32FacilityError) return static_cast<ULONG>(status) & 0xFFFFu;
  return kUnknownStatusError;
}

NTSTATUS StatusOfWin32Error(DWORD error) {
  if (error == 0) return 0;
  for (const StatusError& entry : kStatusErrors)
    if (entry.error == error) return static_cast<NTSTATUS>(entry.status);
  return static_cast<NTSTATUS>(kWin32FacilityError | (error & 0xFFFFu));
}

}  // namespace kw
