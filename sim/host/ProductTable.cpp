// The products this simulated host knows. Rows are searched in this order.
#include "ProductTable.h"

#include <array>
#include <functional>
#include <type_traits>

#include "KestrelAtomic.h"

static_assert(std::is_same_v<decltype(&ProductTableFindInfo), PFN_DeviceFindInfo>);
static_assert(std::is_same_v<decltype(&ProductTableGetParameter), PFN_DeviceGetParameter>);

namespace {

struct tProduct {
  const char* sName;
  ULONG ulDeviceModel;
  USHORT usPID;
  ULONG ulModelID;
  ULONG ulSubID;
  ULONG ulKeyTableMask;  // 0x01 consumer, 0x02/0x08 numeric keys, 0x04/0x10 PS/2 scan codes, 0x20 keypad signs
};

// Receivers send no keys, so they select no tables. A corded PS/2 keyboard's
// sub-device id is its sub-model + 0x100.
constexpr tProduct kProducts[] = {
    // name                         device model                         USB PID                          PS/2 model                         sub-device id                                 tables
    {"USB Cordless Receiver",       PRODUCT_MODEL_USB_RECEIVER,          PRODUCT_PID_USB_RECEIVER,        0,                                 0,                                            0x00},
    {"USB Corded Keyboard",         PRODUCT_MODEL_USB_CORDED_KEYBOARD,   PRODUCT_PID_USB_CORDED_KEYBOARD, 0,                                 0,                                            0x2B},
    {"Cordless Keyboard A",         PRODUCT_MODEL_CORDLESS_KEYBOARD_A,   0,                               0,                                 PRODUCT_SUBID_CORDLESS_KEYBOARD_A,            0x01},
    {"Cordless Keyboard B",         PRODUCT_MODEL_CORDLESS_KEYBOARD_B,   0,                               0,                                 PRODUCT_SUBID_CORDLESS_KEYBOARD_B,            0x0B},
    {"PS/2 Cordless Receiver",      PRODUCT_MODEL_PS2_RECEIVER,          0,                               PRODUCT_PS2_MODEL_RECEIVER,        0,                                            0x00},
    {"PS/2 Corded Keyboard",        PRODUCT_MODEL_PS2_CORDED_KEYBOARD,   0,                               PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD + 0x100, 0x35},
    {"PS/2 Cordless Keyboard",      PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD, 0,                               0,                                 PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD,          0x15},
    {"PS/2 Cordless Keyboard B",    PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD_B, 0,                             0,                                 PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD_B,        0x15},
};

constexpr ULONG kProductCount = sizeof(kProducts) / sizeof(kProducts[0]);

constexpr std::array<tProductRow, kProductCount> BuildRows() {
  std::array<tProductRow, kProductCount> rows{};
  for (ULONG i = 0; i < kProductCount; ++i) {
    rows[i].ulDeviceModel = kProducts[i].ulDeviceModel;
    rows[i].usPID = kProducts[i].usPID;
    rows[i].ulModelID = kProducts[i].ulModelID;
    rows[i].ulSubID = kProducts[i].ulSubID;
  }
  return rows;
}

constexpr std::array<tProductRow, kProductCount> kRows = BuildRows();

// The index of a row of this table, or kProductCount for any other pointer.
ULONG IndexOf(const tProductRow* pRow) {
  std::less<const tProductRow*> before;
  if (pRow == NULL || before(pRow, kRows.data()) || !before(pRow, kRows.data() + kProductCount)) return kProductCount;
  return (ULONG)(pRow - kRows.data());
}

}  // namespace

const tProductRow* WINAPI ProductTableFindInfo(tDevice*, tCompareCallback pCompare, ULONG ulKey, ULONG) {
  if (pCompare == NULL) return NULL;
  for (const tProductRow& row : kRows)
    if (pCompare(&row, ulKey)) return &row;
  return NULL;
}

ULONG WINAPI ProductTableGetParameter(tDevice* pDevice, ULONG ulParameter, ULONG) {
  if (pDevice == NULL || ulParameter != PRODUCT_PARAMETER_KEY_TABLE_MASK) return 0;
  // The model may be set by another thread while a keyboard thread asks.
  return ProductTableKeyTableMask(ProductTableFindModel(AtomicLoad(pDevice->Model)));
}

ULONG ProductTableRowCount() { return kProductCount; }

const tProductRow* ProductTableRow(ULONG ulIndex) { return ulIndex < kProductCount ? &kRows[ulIndex] : NULL; }

const tProductRow* ProductTableFindModel(ULONG ulDeviceModel) {
  for (const tProductRow& row : kRows)
    if (row.ulDeviceModel == ulDeviceModel) return &row;
  return NULL;
}

const char* ProductTableName(const tProductRow* pRow) {
  ULONG i = IndexOf(pRow);
  return i < kProductCount ? kProducts[i].sName : "";
}

ULONG ProductTableKeyTableMask(const tProductRow* pRow) {
  ULONG i = IndexOf(pRow);
  return i < kProductCount ? kProducts[i].ulKeyTableMask : 0;
}
