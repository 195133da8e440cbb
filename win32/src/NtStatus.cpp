#include "NtStatus.h"

namespace kw {

namespace {

struct StatusError {
  ULONG status;
  DWORD error;
};

// The statuses drivers of this world complete requests with.
constexpr StatusError kStatusErrors[] = {
    {0x80000005u, 234},   // STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA
    {0xC0000001u, 31},    // STATUS_UNSUCCESSFUL: ERROR_GEN_FAILURE
    {0xC000000Du, 87},    // STATUS_INVALID_PARAMETER: ERROR_INVALID_PARAMETER
    {0xC000000Eu, 2},     // STATUS_NO_SUCH_DEVICE: ERROR_FILE_NOT_FOUND
    {0xC0000010u, 1},     // STATUS_INVALID_DEVICE_REQUEST: ERROR_INVALID_FUNCTION
    {0xC0000023u, 122},   // STATUS_BUFFER_TOO_SMALL: ERROR_INSUFFICIENT_BUFFER
    {0xC000009Du, 1167},  // STATUS_DEVICE_NOT_CONNECTED: ERROR_DEVICE_NOT_CONNECTED
    {0xC00000B5u, 121},   // STATUS_IO_TIMEOUT: ERROR_SEM_TIMEOUT
    {0xC00000BBu, 50},    // STATUS_NOT_SUPPORTED: ERROR_NOT_SUPPORTED
    {0xC0000120u, 995},   // STATUS_CANCELLED: ERROR_OPERATION_ABORTED
};
constexpr DWORD kUnknownStatusError = 317;  // ERROR_MR_MID_NOT_FOUND

}  // namespace

DWORD Win32ErrorOfStatus(NTSTATUS status) {
  for (const StatusError& entry : kStatusErrors)
    if (entry.status == static_cast<ULONG>(status)) return entry.error;
  return kUnknownStatusError;
}

}  // namespace kw
