// The Win32 subset that the module and the simulated host call, on POSIX.
// Each area has its own header; this one gathers them like <windows.h> does.
#pragma once
#include "kwin32/types.h"
#include "kwin32/kernel32.h"
#include "kwin32/processes.h"
#include "kwin32/user32.h"
#include "kwin32/fileapi.h"
#include "kwin32/advapi32.h"
#include "kwin32/wsprintf.h"
#include "kwin32/dbt.h"
#include "kwin32/setupapi.h"
