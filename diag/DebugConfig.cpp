// The debug configuration: read from the registry once, at process attach.
#include <cstring>

#include "DebugInternal.h"

static constexpr char kDefaultModuleName[] = "ORKA";
static constexpr char kDefaultLogFile[] = "trace.txt";
static constexpr char kConfigKey[] = "SOFTWARE\\Quintel\\ORKA";

const char* g_pDebugModuleName = kDefaultModuleName;
char g_sDebugLogFile[DEBUG_LOG_NAME_SIZE + 1] = "trace.txt";
DWORD g_dwDebugSharedLevel = DEBUG_DEFAULT_LEVEL;

static HKEY OpenConfigKey(void) {
  HKEY hKey = NULL;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return NULL;
  return hKey;
}

// The 32-bit settings are taken as raw bytes, whatever type the value has; a value
// that does not fit leaves the default.
static void ReadDword(HKEY hKey, const char* pName, DWORD* pValue) {
  DWORD dwValue = 0;
  DWORD dwSize = sizeof(dwValue);
  if (RegQueryValueExA(hKey, pName, NULL, NULL, (LPBYTE)&dwValue, &dwSize) == ERROR_SUCCESS)
    AtomicStore(*pValue, dwValue);
}

void DebugInit(const char* pModuleName, DWORD dwFunctionTraceFlag) {
  AtomicStore(g_pDebugModuleName, pModuleName != NULL ? pModuleName : kDefaultModuleName);
  AtomicStore(g_dwFunctionTraceFlag, dwFunctionTraceFlag);
  AtomicStore(g_dwDebugLevel, DEBUG_DEFAULT_LEVEL);
  AtomicStore(g_dwDebugFlags, 1);
  AtomicStore(g_dwDebugSharedLevel, DEBUG_DEFAULT_LEVEL);
  HKEY hKey = OpenConfigKey();
  if (hKey == NULL) return;
  ReadDword(hKey, "DebugLevel", &g_dwDebugLevel);
  AtomicStore(g_dwDebugSharedLevel, AtomicLoad(g_dwDebugLevel));
  ReadDword(hKey, "DebugFlags", &g_dwDebugFlags);
  RegCloseKey(hKey);
}

void DebugLogInit(void) {
  memcpy(g_sDebugLogFile, kDefaultLogFile, sizeof(kDefaultLogFile));
  HKEY hKey = OpenConfigKey();
  if (hKey == NULL) return;
  // The value may lack its terminating zero: the system then adds one, which needs
  // a byte of room beyond the longest name; the text ends where the value ends.
  char name[DEBUG_LOG_NAME_SIZE + 1] = {};
  DWORD dwType = REG_NONE;
  DWORD dwSize = sizeof(name);
  LONG lResult = RegQueryValueExA(hKey, "DebugLogFile", NULL, &dwType, (LPBYTE)name, &dwSize);
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return;
  if (dwSize > DEBUG_LOG_NAME_SIZE) dwSize = DEBUG_LOG_NAME_SIZE;
  name[dwSize] = '\0';
  memcpy(g_sDebugLogFile, name, sizeof(name));
}

void DebugResetForTest(void) {
  AtomicStore(g_pDebugModuleName, kDefaultModuleName);
  AtomicStore(g_dwFunctionTraceFlag, DEBUG_FLAG_FUNCTION);
  AtomicStore(g_dwDebugLevel, DEBUG_DEFAULT_LEVEL);
  AtomicStore(g_dwDebugFlags, 1);
  AtomicStore(g_dwDebugSharedLevel, DEBUG_DEFAULT_LEVEL);
  memcpy(g_sDebugLogFile, kDefaultLogFile, sizeof(kDefaultLogFile));
  DebugFunctionTableResetForTest();
  BsResetForTest();
  DebugLogResetForTest();
}
