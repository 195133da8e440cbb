// Fallback printers: the number (decimal up to 100000, hex above) until the name
// tables are filled in.
#include "DebugNames.h"

#include <cstdio>

static thread_local char t_umdText[50];
static thread_local char t_lockText[50];
static thread_local char t_guidText[50];

static const char* Fallback(char* pBuffer, size_t size, ULONG ulCode) {
  if (ulCode <= 100000u)
    snprintf(pBuffer, size, "%u", (unsigned)ulCode);
  else
    snprintf(pBuffer, size, "0x%08X", (unsigned)ulCode);
  return pBuffer;
}

const char* DebugUmdName(LONG lUmd) { return Fallback(t_umdText, sizeof(t_umdText), (ULONG)lUmd); }
const char* DebugLockIdName(ULONG ulLockId) { return Fallback(t_lockText, sizeof(t_lockText), ulLockId); }

const char* DebugGuidName(const GUID* pGuid) {
  if (pGuid == NULL) return "NULL";
  snprintf(t_guidText, sizeof(t_guidText), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
           (unsigned)pGuid->Data1, pGuid->Data2, pGuid->Data3, pGuid->Data4[0], pGuid->Data4[1], pGuid->Data4[2],
           pGuid->Data4[3], pGuid->Data4[4], pGuid->Data4[5], pGuid->Data4[6], pGuid->Data4[7]);
  return t_guidText;
}
