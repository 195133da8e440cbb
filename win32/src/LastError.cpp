// The last error belongs to the calling thread.
#include "kwin32/kernel32.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

KWIN32_API DWORD WINAPI GetLastError(void) { return t_lastError; }
KWIN32_API void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
