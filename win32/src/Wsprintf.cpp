// user32's formatter, bounded to the platform's limit of 1 024 characters.
#include <cstdarg>
#include <cstdio>

#include "kwin32/wsprintf.h"

KWIN32_API int WINAPI wvsprintfA(LPSTR lpOut, LPCSTR lpFmt, va_list arglist) {
  if (lpOut == nullptr || lpFmt == nullptr) return 0;
  int length = vsnprintf(lpOut, WSPRINTF_LIMIT + 1, lpFmt, arglist);
  if (length < 0) {
    lpOut[0] = '\0';
    return 0;
  }
  return length > WSPRINTF_LIMIT ? WSPRINTF_LIMIT : length;
}

KWIN32_API int WINAPIV wsprintfA(LPSTR lpOut, LPCSTR lpFmt, ...) {
  va_list args;
  va_start(args, lpFmt);
  int length = wvsprintfA(lpOut, lpFmt, args);
  va_end(args);
  return length;
}
