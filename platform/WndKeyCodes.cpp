// Translation between key codes and forward codes through the tables that a
// keyboard's table mask selects. The first selected table that has the code wins.
#include "Debug.h"
#include "WndKeyTables.h"
#include "WndKeys.h"

#define KEY_CODE_BITS 0x00FFFFFFu

ULONG WndScanCodeToKeyCode(const tDevice* pDevice, ULONG ulForwardCode, ULONG ulTableMask) {
  // The device only names the keyboard in the trace; a missing one must not stop the key.
  ASSERT(NULL != pDevice);
  ULONG ulDuid = pDevice != NULL ? (ULONG)pDevice->DUID : 0;
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndScanCodeToKeyCode - DUID:0x%08X - Scan:0x%08X - TBL:0x%08X.\n", ulDuid,
             ulForwardCode, ulTableMask);

  ULONG ulKeyCode = 0;
  for (ULONG t = 0; t < WND_FORWARD_TO_KEY_TABLES && ulKeyCode == 0; ++t) {
    const tKeyTable& table = g_ForwardToKeyTables[t];
    if ((ulTableMask & table.ulMaskBit) == 0) continue;
    for (ULONG r = 0; r < table.ulRowCount && ulKeyCode == 0; ++r) {
      if (table.pRows[r].ulForwardCode == ulForwardCode) ulKeyCode = table.pRows[r].ulKeyCode;
    }
  }

  DebugTrace(DEBUG_FLAG_PLATFORM, "WndScanCodeToKeyCode - 0x%08X -> 0x%08X.\n", ulForwardCode, ulKeyCode);
  return ulKeyCode;
}

BOOL WndScanCodeCanGiveKeyCode(ULONG ulForwardCode, ULONG ulKeyCode) {
  for (ULONG t = 0; t < WND_FORWARD_TO_KEY_TABLES; ++t) {
    const tKeyTable& table = g_ForwardToKeyTables[t];
    // Within a table the first row of the forward code is the one that counts.
    for (ULONG r = 0; r < table.ulRowCount; ++r) {
      if (table.pRows[r].ulForwardCode != ulForwardCode) continue;
      if (table.pRows[r].ulKeyCode == ulKeyCode) return TRUE;
      break;
    }
  }
  return FALSE;
}

ULONG WndKeyCodeToScanCode(const tDevice*, ULONG ulKeyCode, ULONG ulTableMask) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndKeyCodeToScanCode - KeyCode:0x%08X - TBL:0x%08X.\n", ulKeyCode, ulTableMask);
  // Key event data carries the press and release bits above the key code.
  ULONG ulKey = ulKeyCode & KEY_CODE_BITS;

  ULONG ulForwardCode = 0;
  for (ULONG t = 0; t < WND_KEY_TO_FORWARD_TABLES && ulForwardCode == 0; ++t) {
    const tKeyTable& table = g_KeyToForwardTables[t];
    if ((ulTableMask & table.ulMaskBit) == 0) continue;
    // A matching row ends the table even when it forwards nothing.
    for (ULONG r = 0; r < table.ulRowCount; ++r) {
      if (table.pRows[r].ulKeyCode == ulKey) {
        ulForwardCode = table.pRows[r].ulForwardCode;
        break;
      }
    }
  }

  DebugTrace(DEBUG_FLAG_PLATFORM, "WndKeyCodeToScanCode - 0x%08X -> 0x%08X.\n", ulKey, ulForwardCode);
  return ulForwardCode;
}
