// The frame's operations that the device paths call: the initial values of a new
// device's extension, and the receiver status callback that a receiver's scan
// hands to the host. The frame itself sits above the device paths.
#pragma once
#include "KestrelModule.h"

// Called right after DeviceCreate, before anything else touches the extension.
void KestrelDeviceInit(tDevice* pDevice);

// Registered with the host for each receiver's status events: scans the receiver.
BOOL WINAPI KestrelReceiverStatusChangeCallback(ULONGLONG duidReceiver);

// Announces a keyboard or receiver with the functions and events the module
// serves for every one of them.
QDSTATUS KestrelDeviceShow(tDevice* pDevice);

#define KESTREL_PS2_ANY_ID 0xFFFFFFFFu
#define KESTREL_PS2_SCAN_WAIT_MS 2000u

// The first PS/2 device of the module with these ids (KESTREL_PS2_ANY_ID matches
// any); no lock is taken: PS/2 devices are created and removed only by the PS/2
// thread, the PS/2 scan and the exit.
tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId);
// Work item: marks the PS/2 devices absent, asks the keyboard, removes those it
// did not confirm within the wait.
void WINAPI KestrelOnPS2DeviceChange(PVOID pContext);

// The first record of this module at or after pos (QD_INVALID_POS: from the start)
// whose parent is pParent; NULL when none, or when pos no longer names a list item.
// No lock is taken: the caller holds the device-list mutex or a lock on the child.
tDevice* KestrelFindChidDevice(tPosition pos, const tDevice* pParent);

// Work item, queued with a keyboard's DUID when its receiver asks for a secure
// connection: reads the keyboard's encryption key and hands it to the keyboard's
// status client, and to nobody else.
void WINAPI KestrelGetCryptoKeyThread(PVOID pContext);
