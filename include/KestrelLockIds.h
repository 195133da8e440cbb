// Remove-lock site ids of this module's own sites (names in trace lines).
#pragma once

#define LOCK_DoNotAcquireLock 0x00u
#define LOCK_HIDKbdProcessUSBDevice 0x16u
#define LOCK_HIDKbdProcessUSBFilter 0x17u
#define LOCK_HIDKbdScanReceiver 0x18u
#define LOCK_PS2KbdProcessDevices 0x19u
#define LOCK_PS2DispatchKeyboardEvent 0x1Au
#define LOCK_KestrelReceiverStatusChangeCallback 0x1Bu
#define LOCK_HIDKBDKeyboardNotificationThread 0x1Cu
#define LOCK_Unknown31 0x3Bu
#define LOCK_Unknown52 0x3Fu
#define LOCK_Unknown53 0x40u
#define LOCK_Unknown74 0x44u
#define LOCK_Unknown75 0x45u
#define LOCK_KestrelDisconnect 0x4Bu
