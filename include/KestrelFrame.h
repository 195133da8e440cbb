// The frame's operations that the device paths call: the initial values of a new
// device's extension, and the receiver status callback that a receiver's scan
// hands to the host. The frame itself sits above the device paths.
#pragma once
#include "KestrelModule.h"

// Called right after DeviceCreate, before anything else touches the extension.
void KestrelDeviceInit(tDevice* pDevice);

// Registered with the host for each receiver's status events: scans the receiver.
BOOL WINAPI KestrelReceiverStatusChangeCallback(ULONGLONG duidReceiver);
