// The frame's side of the PS/2 devices: the lookup by model and the PS/2 scan.
#pragma once
#include "KestrelDevice.h"

#define KESTREL_PS2_ANY_ID 0xFFFFFFFFu
#define KESTREL_PS2_SCAN_WAIT_MS 2000u

// The first PS/2 device of the module with these ids (KESTREL_PS2_ANY_ID matches
// any); no lock is taken.
tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId);
// Work item: marks the PS/2 devices absent, asks the keyboard, removes those it
// did not confirm.
void WINAPI KestrelOnPS2DeviceChange(PVOID pContext);
