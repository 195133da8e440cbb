// Name of a device-interface class GUID for trace lines (until the name tables
// of the diagnostics are in place).
#pragma once
#include "KestrelPlatform.h"

const char* DebugGuidName(const GUID* pGuid);
