// Key names in both vocabularies, and the product-row compare callbacks.
//
// A key code names a key towards clients: HID usage page in bits 16-23, usage in
// bits 0-15 (page 9 holds our own codes, 0x00090040 is F-Lock). A forward code
// names it towards the system: bits 0-15 are a scan code when bit 31 is set, else
// a Unicode character when bit 28 is set, else a virtual key; bit 30 marks an
// extended (E0) key. The host tells per keyboard which translation tables apply
// (DeviceGetParameter(pDevice, 39, 0)); each table is one bit of that mask.
#pragma once
#include "KestrelDevice.h"
#include "KestrelHost.h"
#include "KestrelPlatform.h"

#define WND_KEY_TABLE_CONSUMER 0x01u        // consumer and system keys <-> E0 scan codes
#define WND_KEY_TABLE_NUMERIC_VK 0x02u      // page-9 keys <-> numeric virtual keys
#define WND_KEY_TABLE_PAGE9_SCAN 0x04u      // page-9 keys <- scan codes
#define WND_KEY_TABLE_KEYPAD_VK 0x08u       // page-9 keys <-> numeric-keypad virtual keys
#define WND_KEY_TABLE_CONSUMER_FKEY 0x10u   // consumer keys <- E0 function-key scan codes
#define WND_KEY_TABLE_KEYPAD_SIGNS 0x20u    // keypad parentheses and equals sign

#define WND_KEY_TABLE_MASK_PARAMETER 39u    // DeviceGetParameter index of the table mask

// Forward code -> key code through the tables of ulTableMask; 0 when none has it.
// pDevice only names the keyboard in the trace.
ULONG WndScanCodeToKeyCode(const tDevice* pDevice, ULONG ulForwardCode, ULONG ulTableMask);

// TRUE when some table, whichever the mask selects, turns the forward code into the
// key code: a key held since before a change of the mask is still known by it.
BOOL WndScanCodeCanGiveKeyCode(ULONG ulForwardCode, ULONG ulKeyCode);

// Key code (low 24 bits; press/release bits above are ignored) -> forward code
// through the tables of ulTableMask; 0 when none has it or the key forwards nothing.
ULONG WndKeyCodeToScanCode(const tDevice* pDevice, ULONG ulKeyCode, ULONG ulTableMask);

// Compare callbacks for the host's DeviceFindInfo: TRUE when the row matches the key.
BOOL WINAPI WndCompareModelPID(const tProductRow* pIdent, ULONG ulKey);    // USB product id
BOOL WINAPI WndCompareModelSubID(const tProductRow* pIdent, ULONG ulKey);  // cordless sub-device id
// Key: PS/2 model in bits 0-15, sub-model in bits 16-31.
BOOL WINAPI WndCompareModelPS2(const tProductRow* pIdent, ULONG ulKey);
