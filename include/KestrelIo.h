// The one bounded driver request of the module.
#pragma once
#include "KestrelPlatform.h"

#define KESTREL_IO_LIMIT_MS 1000u

// Sends one control request on a handle opened for overlapped I/O; the buffer is
// both the request and the answer. TRUE only when the driver completed it
// successfully within the limit. A request still pending at the limit is cancelled
// and then waited for without a limit, because its buffer and overlapped record are
// the caller's until the driver lets go of them: a driver that never completes a
// cancelled request holds its caller with it.
BOOL KestrelDeviceIoControl(HANDLE hDriver, ULONG ulIoControlCode, PVOID pBuffer, ULONG ulSize);
