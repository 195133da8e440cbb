// Test hooks of the Win32 layer for the registry, the clock and the process id.
// Not part of the Win32 API: only tests include this (through kwin32/testing.h).
#pragma once
#ifdef KESTREL_MODULE_UNIT
#error "module code sees only the Win32 API of the layer"
#endif
#include "kwin32/types.h"

#define KWIN32_TESTAPI __attribute__((visibility("default")))

namespace kwin32 {

// Registry: forget every key and value (and empty the store file, when one is set
// by KWIN32_REGISTRY_FILE).
KWIN32_TESTAPI void RegistryClear();

// The local time that GetLocalTime reports (NULL: the clock again) and the process
// id that GetCurrentProcessId reports (0: the real one).
KWIN32_TESTAPI void SetLocalTimeForTest(const SYSTEMTIME* time);
KWIN32_TESTAPI void SetProcessIdForTest(DWORD processId);

}  // namespace kwin32
