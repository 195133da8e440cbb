// The translation tables behind WndScanCodeToKeyCode and WndKeyCodeToScanCode, and
// the order in which each direction searches them.
#pragma once
#include "KestrelPlatform.h"

typedef struct tKeyCodePair {
  ULONG ulKeyCode;
  ULONG ulForwardCode;
} tKeyCodePair;

typedef struct tKeyTable {
  ULONG ulMaskBit;            // the bit of the table mask that selects the table
  const tKeyCodePair* pRows;
  ULONG ulRowCount;
} tKeyTable;

#define WND_FORWARD_TO_KEY_TABLES 6u
#define WND_KEY_TO_FORWARD_TABLES 4u

// Forward code -> key code: 0x01, 0x02, 0x10, 0x04, 0x08, 0x20.
extern const tKeyTable g_ForwardToKeyTables[WND_FORWARD_TO_KEY_TABLES];
// Key code -> forward code: 0x01, 0x02, 0x08, 0x20.
extern const tKeyTable g_KeyToForwardTables[WND_KEY_TO_FORWARD_TABLES];
