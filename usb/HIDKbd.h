// Unit HIDKbd: the USB path (receivers, their paired keyboards, USB filter
// keyboards) and its lookups in the host's device list.
#pragma once
#include "KestrelCore.h"
#include "KestrelDevice.h"
#include "KestrelPlatform.h"

// ---- Lookups ----
// Every lookup walks the device list under the device-list mutex and considers
// only records this module created. The first two return the first match with
// this module's remove lock taken under ulLockId (the caller releases it); the
// last three return the last match and take no lock, so their callers use the
// record at once.
tDevice* HIDKbdFindDevice(ULONG ulDeviceNode, ULONG ulLockId);
// The record of this module of this type whose sDeviceName is the interface path
// (letter case aside), taken with the remove lock; NULL when none.
tDevice* HIDKbdFindInterface(const char* sInterfacePath, ULONG ulDeviceType, ULONG ulLockId);
tDevice* HIDKbdFindSiblingOfType(ULONG ulParentNode, ULONG ulDeviceType, ULONG ulLockId);
tDevice* HIDKbdFindParent(ULONG ulDeviceNode);
tDevice* HIDKbdFindHandle(HANDLE hDevice);
// The record whose interface name contains sName, letter case aside; an empty
// name matches nothing.
tDevice* HIDKbdFindDeviceName(const char* sName);

// Hints of the lookups that take the first match (HIDKbdFindHints.cpp), used only
// under the device-list mutex. A hint key names a lookup's kind and the hash of its
// value (kind 0: no hint); the walk that begins sets the generation it begins in.
struct tHIDKbdHintKey {
  ULONG ulKind;
  ULONG ulHash;
  ULONG ulGeneration;
};
tHIDKbdHintKey HIDKbdInterfaceHint(const char* sInterfacePath, ULONG ulDeviceType);
tHIDKbdHintKey HIDKbdSiblingHint(ULONG ulParentNode, ULONG ulDeviceType);
// Where a first-match walk begins: at the record the hint remembers while its
// position is current, the record is this module's, Matches holds for it and the
// key generation is still the one it was remembered in; otherwise at the start of
// the list.
tPosition HIDKbdWalkStart(tHIDKbdHintKey* pHint, bool (*Matches)(const tDevice* pDevice, const void* pKey),
                          const void* pKey);
// The first match of the walk, remembered unless the generation moved on meanwhile.
void HIDKbdRememberHint(const tHIDKbdHintKey& hint, tPosition pos);

// ---- Receivers ----
// The receiver driver is reached at the interface path followed by this.
#define HIDKBD_RECEIVER_DRIVER_SUFFIX "\\QHidusbK"

// One request to the receiver driver: the block is filled with Request, Length
// and DeviceIndex and answered in place. TRUE when the driver answered in time.
struct tReceiverParam;
BOOL HIDKbdReceiverRequest(HANDLE hReceiver, ULONG ulIoControlCode, tReceiverParam* pParam);

// The callback of the receiver-interface enumeration: enters a new receiver in the
// host's list, shows it and scans it. Always TRUE, so that the enumeration goes on.
BOOL HIDKbdProcessUSBDevice(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext);
// Keeps the receiver's keyboard record in step with the keyboard paired with it
// and makes the receiver's status registration once. The caller holds the remove
// lock on pReceiver. TRUE when a new keyboard record was created.
BOOL HIDKbdScanReceiver(tDevice* pReceiver);

// ---- USB filter keyboards ----
// The callback of the keyboard filter interface enumeration: opens the filter of a
// new interface, adopts the receiver's hidden keyboard or makes a keyboard record,
// gives it its model and shows it. Always TRUE, so that the enumeration goes on.
BOOL HIDKbdProcessUSBFilter(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext);
// The callback of the HID class enumeration: attaches the preparsed data, report
// id and input report length of a keyboard's consumer-control collection to the
// keyboard. Always TRUE.
BOOL HIDKbdProcessHID(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext);

// ---- Key reports of USB keyboards ----
// The key code of each bit of a key-map report (0: the bit names no key).
#define HIDKBD_KEYMAP_BITS 32u
extern const ULONG KEYMAP_2_SCAN_Table[HIDKBD_KEYMAP_BITS];

// The notification thread of a USB keyboard, started with the record's position.
// 0, or QD_LOW_RESOURCES when its I/O event cannot be made.
DWORD WINAPI HIDKBDKeyboardNotificationThread(LPVOID pParameter);
// Decodes one key report of the filter into key and roller events and system
// input. The caller holds the module's remove lock on the keyboard.
struct tKeyReport;
void HIDKbdDispatchQccfltrEvent(tDevice* pKeyboard, const tKeyReport* pReport);
// Releases every key still in the keyboard's slots as a report without it would:
// the key-up event, and the release to the system where the press went there.
void HIDKbdReleaseHeldKeys(tDevice* pKeyboard);

// ---- Receiver queries ----
// Each asks the receiver driver once, bounded by the I/O limit, about the
// keyboard paired with pReceiver; the callers hold the remove lock on both
// records. A caller's buffer carries the answer fields at offsets 4 and 8 (12
// bytes at least). QD_SUCCESS, or QD_IOCONTROL_ERROR with nothing written when the
// driver failed or did not answer in time.
// The key goes into the keyboard's record (16 bytes and a NUL, length 17) and
// into no trace line.
QDSTATUS HIDKbdGetCryptoKey(tDevice* pReceiver, tDevice* pKeyboard);
// Offset 4: the keyboard's user-activity flag, offset 8: the secured state;
// QD_UNSUCCESSFULL, buffer untouched, when the driver marks the state not valid.
QDSTATUS HIDKbdGetSecuredState(tDevice* pKeyboard, tDevice* pReceiver, PVOID pSecure);
// Offset 4: 0, offset 8: the battery level. The records keep their battery fields.
QDSTATUS HIDKbdGetBatteryStatus(tDevice* pKeyboard, tDevice* pReceiver, PVOID pOut);
// Offset 4: the channel, which both records also note.
QDSTATUS HIDKbdGetChannel(tDevice* pKeyboard, tDevice* pReceiver, PVOID pOut);
// Sets the channel given at offset 4 of pIn (its low byte goes to the receiver);
// only the keyboard's record notes it.
QDSTATUS HIDKbdSetChannel(tDevice* pKeyboard, tDevice* pReceiver, const void* pIn);

// ---- Receiver status ----
// The notification-thread routine of a receiver; its parameter is the receiver's
// posDevice. It keeps the status read pending until the stop event, a failed read
// or a removal ends it.
DWORD WINAPI HIDKbdReceiverNotificationThread(LPVOID posDevice);
// Turns one receiver record into the status events of the receiver and its
// keyboard; the caller holds the remove lock on pReceiver.
struct tReceiverEvent;
void HIDKbdDispatchQHidUsbEvent(tDevice* pReceiver, const tReceiverEvent* pEvent);
// The first record of this module whose parent is pParent, locked under
// ulLockId (the caller releases it), or NULL.
tDevice* HIDKbdFindChild(const tDevice* pParent, ULONG ulLockId);
