// The last error belongs to the calling thread.
#include "kwin32/kernel32.h"

namespace {
// Initial-exec: read and written by nearly every call, without a call to find it.
thread_local DWORD t_lastError __attribute__((tls_model("initial-exec"))) = ERROR_SUCCESS;
}

KWIN32_API DWORD WINAPI GetLastError(void) { return t_lastError; }
KWIN32_API void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
