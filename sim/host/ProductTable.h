// The simulated host's product table: one 80-byte row per product the host knows,
// with the host's own data per product (name, key-code table mask) beside it.
// ProductTableFindInfo and ProductTableGetParameter are the host operations of
// slots 16 (DeviceFindInfo) and 13 (DeviceGetParameter).
#pragma once
#include "KestrelHost.h"
#include "KestrelPlatform.h"

// Identifiers of the shipped products, for the simulated drivers and the tests.
#define PRODUCT_PID_USB_RECEIVER 0x0A01u          // USB cordless receiver
#define PRODUCT_PID_USB_CORDED_KEYBOARD 0x0A02u   // USB corded keyboard
#define PRODUCT_SUBID_CORDLESS_KEYBOARD_A 0x0031u // cordless keyboard, first model
#define PRODUCT_SUBID_CORDLESS_KEYBOARD_B 0x0032u // cordless keyboard, second model
#define PRODUCT_PS2_MODEL_RECEIVER 0x0012u        // PS/2 cordless receiver
#define PRODUCT_PS2_MODEL_CORDED_KEYBOARD 0x0021u // PS/2 corded keyboard ...
#define PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD 0x0005u  // ... with this sub-model
#define PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD 0x0045u   // behind the PS/2 receiver (reported as 0x25)
#define PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD_B 0x0046u // a second one (reported as 0x26)

// Identifiers deliberately missing from the table, so that a device reporting one
// is unsupported.
#define PRODUCT_PID_UNLISTED 0x0AFFu
#define PRODUCT_SUBID_UNLISTED 0x003Fu
#define PRODUCT_PS2_MODEL_UNLISTED 0x0077u

// Device models of the shipped rows (byte 3 is the device type).
#define PRODUCT_MODEL_USB_RECEIVER 0x03000101u
#define PRODUCT_MODEL_USB_CORDED_KEYBOARD 0x02000201u
#define PRODUCT_MODEL_CORDLESS_KEYBOARD_A 0x02000301u
#define PRODUCT_MODEL_CORDLESS_KEYBOARD_B 0x02000302u
#define PRODUCT_MODEL_PS2_RECEIVER 0x03000401u
#define PRODUCT_MODEL_PS2_CORDED_KEYBOARD 0x02000501u
#define PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD 0x02000601u
#define PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD_B 0x02000602u

// The parameter index of DeviceGetParameter that asks for the key-code table mask.
#define PRODUCT_PARAMETER_KEY_TABLE_MASK 39u

// Slot 16: the first row, in table order, that pCompare accepts for ulKey; NULL when
// none does or pCompare is NULL. pDevice (may be NULL) is the device the search is for.
const tProductRow* WINAPI ProductTableFindInfo(tDevice* pDevice, tCompareCallback pCompare, ULONG ulKey,
                                               ULONG ulReserved);

// Slot 13: parameter 39 is the key-code table mask of the device's product (by its
// Model, which DeviceSetInfo takes from the row's ulDeviceModel); 0 for a device
// without a known product and for every other parameter.
ULONG WINAPI ProductTableGetParameter(tDevice* pDevice, ULONG ulParameter, ULONG ulReserved);

// The rows themselves, for the host's DeviceSetInfo and for tests.
ULONG ProductTableRowCount();
const tProductRow* ProductTableRow(ULONG ulIndex);            // NULL past the end
const tProductRow* ProductTableFindModel(ULONG ulDeviceModel); // NULL when unknown
const char* ProductTableName(const tProductRow* pRow);        // "" for a row not of this table
ULONG ProductTableKeyTableMask(const tProductRow* pRow);      // 0 for a row not of this table
