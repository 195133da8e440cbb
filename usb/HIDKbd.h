// Unit HIDKbd: the USB path (receivers, their paired keyboards, USB filter
// keyboards) and its lookups in the host's device list.
#pragma once
#include "KestrelDevice.h"
#include "KestrelPlatform.h"

// ---- Lookups ----
// Every lookup walks the device list under the device-list mutex and considers
// only records this module created. The first two return the first match with
// this module's remove lock taken under ulLockId (the caller releases it); the
// last three return the last match and take no lock, so their callers use the
// record at once.
tDevice* HIDKbdFindDevice(ULONG ulDeviceNode, ULONG ulLockId);
tDevice* HIDKbdFindSiblingOfType(ULONG ulParentNode, ULONG ulDeviceType, ULONG ulLockId);
tDevice* HIDKbdFindParent(ULONG ulDeviceNode);
tDevice* HIDKbdFindHandle(HANDLE hDevice);
// The record whose interface name contains sName, letter case aside; an empty
// name matches nothing.
tDevice* HIDKbdFindDeviceName(const char* sName);
