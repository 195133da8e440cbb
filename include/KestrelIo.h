// The one bounded driver request of the module.
#pragma once
#include "KestrelPlatform.h"

#define KESTREL_IO_LIMIT_MS 1000u

// Sends one control request on a handle opened for overlapped I/O; the buffer is
// both the request and the answer. TRUE only when the driver completed it
// successfully within the limit.
BOOL KestrelDeviceIoControl(HANDLE hDriver, ULONG ulIoControlCode, PVOID pBuffer, ULONG ulSize);
