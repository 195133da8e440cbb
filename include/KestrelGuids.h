// The device-interface classes of the maker's drivers. The module watches them, the
// name tables print them and the simulated world offers its interfaces under them:
// one definition, so the three never disagree.
#pragma once
#include "KestrelPlatform.h"

// USB keyboard filter driver {78BB0AFC-68EA-4FC2-8499-9AE9D54A3A0E}
inline constexpr GUID GUID_CLASS_QUINTEL_USB_KBD = {
    0x78BB0AFC, 0x68EA, 0x4FC2, {0x84, 0x99, 0x9A, 0xE9, 0xD5, 0x4A, 0x3A, 0x0E}};
// Receiver HID driver {4C55B846-B486-4563-9E67-3DBFD5AB7784}
inline constexpr GUID GUID_CLASS_QUINTEL_USB_KEYBOARD = {
    0x4C55B846, 0xB486, 0x4563, {0x9E, 0x67, 0x3D, 0xBF, 0xD5, 0xAB, 0x77, 0x84}};
