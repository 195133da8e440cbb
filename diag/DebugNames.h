// Names of module indices, remove-lock sites and interface GUIDs for trace lines.
#pragma once
#include "KestrelPlatform.h"

const char* DebugUmdName(LONG lUmd);
const char* DebugLockIdName(ULONG ulLockId);
const char* DebugGuidName(const GUID* pGuid);
