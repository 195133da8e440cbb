// Stand-in for the GUID name printer: the braced text of the GUID, one buffer
// per thread so that a line being written keeps its text.
#include <cstdio>

#include "WndGuidNameFallback.h"

__attribute__((weak)) const char* DebugGuidName(const GUID* pGuid) {
  static thread_local char text[50];
  if (pGuid == NULL) return "NULL";
  snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)pGuid->Data1,
           pGuid->Data2, pGuid->Data3, pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2], pGuid->Data4[3],
           pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
  return text;
}
