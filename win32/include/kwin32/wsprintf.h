// user32's bounded formatter: at most 1 024 characters and the terminating zero,
// like the platform's own. Its format is the platform's, not the C library's, so
// the compiler's printf checks do not apply.
#pragma once
#include <cstdarg>

#include "kwin32/types.h"

#define WSPRINTF_LIMIT 1024

KWIN32_API int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...);
KWIN32_API int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist);
