// The one platform header of the module and the simulated host: the real Windows
// headers on Windows, our Win32 layer elsewhere.
#pragma once
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The areas the lean <windows.h> leaves out: device notifications, interface
// enumeration and the configuration manager's types.
#include <dbt.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#else
#include "kwin32/windows.h"
#endif
