// user32's bounded formatter: at most 1 024 characters and the terminating zero,
// like the platform's own.
#pragma once
#include <cstdarg>

#include "kwin32/types.h"

#define WSPRINTF_LIMIT 1024

KWIN32_API int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) __attribute__((format(printf, 2, 3)));
KWIN32_API int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) __attribute__((format(printf, 2, 0)));
