// The extended-data receiver: an E3 header, an E3 size, then that many E4 data
// bytes. A complete block is the answer of the commands that wait on
// hPS2DataReceived; its data bytes never reach the trace (they may be a key).
#include "Debug.h"
#include "PS2Kbd.h"

static void EndBlock(tKSMain* pMain) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 WAITDATA -> IDLE.\n");
  AtomicStore(pMain->ulExtState, PS2_EXT_IDLE);
  BOOL bStatus = SetEvent(pMain->hPS2DataReceived);
  ASSERT(bStatus);
}

static void OnData(tKSMain* pMain, ULONG ulKey) {
  ULONG ulIndex = pMain->ulExtIndex;
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 Data[%d]\n", (int)ulIndex);
  // A block of size 0 still carries one byte.
  // The key read wipes the bytes from its own thread.
  if (VERIFY(ulIndex < PS2_EXT_DATA_SIZE)) AtomicStore(pMain->ExtData[ulIndex], (BYTE)(ulKey & 0xFFu));
  pMain->ulExtIndex = ++ulIndex;
  if (ulIndex >= pMain->ulExtSize) EndBlock(pMain);
}

void PS2KbdOnExtendedData(ULONG ulFlag, ULONG ulKey) {
  tKSMain* pMain = g_pKSMain;
  bool bE3 = (ulFlag & PS2_KEY_FLAG_E3) != 0;
  bool bE4 = (ulFlag & PS2_KEY_FLAG_E4) != 0;
  // Readers on other threads look at the state to see whether a block is coming.
  switch (AtomicLoad(pMain->ulExtState)) {
    case PS2_EXT_IDLE:
      if (!bE3) break;
      DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 Scan 0x%X. IDLE -> WAITCOUNT.\n", (unsigned)ulKey);
      pMain->ulExtHeader = ulKey;
      AtomicStore(pMain->ulExtState, PS2_EXT_WAITCOUNT);
      break;
    case PS2_EXT_WAITCOUNT:
      if (!bE3) {
        DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 ERROR : E3 was expected.\n");
        AtomicStore(pMain->ulExtState, PS2_EXT_IDLE);
      } else if (ulKey > PS2_EXT_DATA_SIZE) {
        DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 ERRROR : Size %d is too large.\n", (int)ulKey);
        AtomicStore(pMain->ulExtState, PS2_EXT_IDLE);
      } else {
        DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 Size %d. WAITCOUNT -> WAITDATA.\n", (int)ulKey);
        pMain->ulExtSize = ulKey;
        pMain->ulExtIndex = 0;
        AtomicStore(pMain->ulExtState, PS2_EXT_WAITDATA);
      }
      break;
    case PS2_EXT_WAITDATA:
      if (bE4) {
        OnData(pMain, ulKey);
      } else {
        DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdOnKeyEvent - E3|E4 Error : E4 expected.\n");
        AtomicStore(pMain->ulExtState, PS2_EXT_IDLE);
      }
      break;
    default:
      ASSERT_TEXT(FALSE, "FALSE");
      AtomicStore(pMain->ulExtState, PS2_EXT_IDLE);
      break;
  }
}
