// Compare callbacks with which the host's DeviceFindInfo searches its product table.
#include <type_traits>

#include "Debug.h"
#include "WndKeys.h"

static_assert(std::is_same_v<decltype(&WndCompareModelPID), tCompareCallback>);
static_assert(std::is_same_v<decltype(&WndCompareModelSubID), tCompareCallback>);
static_assert(std::is_same_v<decltype(&WndCompareModelPS2), tCompareCallback>);

#define PRODUCT_DEVICE_TYPE(model) ((model) >> 24)
// A corded PS/2 keyboard's row names its sub-model offset by this, which keeps it
// clear of the cordless sub-device ids.
#define CORDED_PS2_SUBID_OFFSET 0x100u

// A row holds 0 in an identifier it does not have, so a key of 0 (a device that
// reported no identifier) matches no row rather than the first one without it.

BOOL WINAPI WndCompareModelPID(const tProductRow* pIdent, ULONG ulKey) {
  if (!VERIFY(NULL != pIdent)) return FALSE;
  // Compared at full width: a key above 16 bits is no product id.
  return ulKey != 0 && (ULONG)pIdent->usPID == ulKey;
}

BOOL WINAPI WndCompareModelSubID(const tProductRow* pIdent, ULONG ulKey) {
  if (!VERIFY(NULL != pIdent)) return FALSE;
  return ulKey != 0 && pIdent->ulSubID == ulKey;
}

BOOL WINAPI WndCompareModelPS2(const tProductRow* pIdent, ULONG ulKey) {
  if (!VERIFY(NULL != pIdent)) return FALSE;
  ULONG ulModel = ulKey & 0xFFFFu;
  ULONG ulSubModel = ulKey >> 16;
  ULONG ulType = PRODUCT_DEVICE_TYPE(pIdent->ulDeviceModel);

  // A receiver row serves its model whatever keyboard is behind it.
  if (pIdent->ulModelID != 0 && pIdent->ulModelID == ulModel && ulType == QD_DEVICETYPE_RECEIVER) return TRUE;
  if (pIdent->ulModelID == ulModel && pIdent->ulSubID == ulSubModel + CORDED_PS2_SUBID_OFFSET &&
      ulType == QD_DEVICETYPE_KEYBOARD)
    return TRUE;
  return FALSE;
}
