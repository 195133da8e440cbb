// A secure PS/2 keyboard's encryption key: four blocks of four codes, each block
// asked for with its own command and answered as an extended-data block. The key
// goes into the keyboard's record and nowhere else: no character or code of it is
// ever traced.
#include <cstring>

#include "Debug.h"
#include "SynchMgr.h"
#include "PS2Kbd.h"

static constexpr ULONG kAttempts = 3;
static constexpr DWORD kPauseAfterBlockMs = 250;
static constexpr ULONG kKeyCharacters = PS2_CRYPTO_BLOCKS * PS2_CRYPTO_BLOCK_SIZE;

static_assert(kKeyCharacters + 1 <= KESTREL_CRYPTO_KEY_SIZE, "the record holds the key and its NUL");

char PS2KbdConvertCryptoKey(LONG lCode) {
  static const char kDigits[] = "23456789";   // codes 19 to 26
  static const char kLetters[] = "SDFGHJKL";  // codes 61 to 68
  if (lCode >= 19 && lCode <= 26) return kDigits[lCode - 19];
  if (lCode >= 61 && lCode <= 68) return kLetters[lCode - 61];
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdConvertCryptoKey( 0x%X ) - Invalid Crypto Code.\n", (unsigned)lCode);
  return 0;
}

// A block still coming when the read starts (one the keyboard sent of its own
// accord) is let through first, so that it is not taken for the first answer.
// The wait holds the command mutex: a command running now waits on the same
// auto-reset event for its own answer, which this wait would otherwise take.
static void WaitForBlockInProgress(void) {
  if (AtomicLoad(g_pKSMain->ulExtState) == PS2_EXT_IDLE || !PS2KbdChannelEnter()) return;
  HANDLE hMutex = g_pKSMain->hPS2CmdMutex;
  BOOL bGotMutex = CriticalRegionEnter(hMutex, NULL);
  ASSERT_TEXT(TRUE == bGotMutex, "TRUE == bGotMutex");
  // The command that held the mutex has had its answer: only a block still coming now is another.
  if (AtomicLoad(g_pKSMain->ulExtState) != PS2_EXT_IDLE) {
    BOOL bStatus = WaitForSingleObject(g_pKSMain->hPS2DataReceived, PS2_ANSWER_WAIT_MS) == WAIT_OBJECT_0;
    ASSERT(bStatus);
  }
  if (bGotMutex) CriticalRegionLeave(hMutex);
  PS2KbdChannelLeave();
}

// The codes of a key block are the key: none stays in the module record once
// the block is read or refused. The notification thread writes the buffer byte by
// byte, so the wipe does too.
static void WipeExtData(tKSMain* pMain) {
  for (BYTE& b : pMain->ExtData) AtomicStore(b, (BYTE)0);
}

// Block ulBlock as it came: its four characters into pChars.
static BOOL ReadBlock(const tKSMain* pMain, ULONG ulBlock, char* pChars) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdGetCryptoKey - Block Received. Header:%02X - Size:%02X.\n",
             (unsigned)pMain->ulExtHeader, (unsigned)pMain->ulExtSize);
  if (pMain->ulExtHeader != PS2_EXT_HEADER_CRYPTO_BLOCK_0 + ulBlock || pMain->ulExtSize != PS2_CRYPTO_BLOCK_SIZE) {
    ASSERT_TEXT(FALSE, "FALSE");
    return FALSE;
  }
  for (ULONG i = 0; i < PS2_CRYPTO_BLOCK_SIZE; ++i) {
    pChars[i] = PS2KbdConvertCryptoKey((LONG)(signed char)AtomicLoad(pMain->ExtData[i]));
    if (pChars[i] == 0) return FALSE;
  }
  return TRUE;
}

// One attempt at block ulBlock. The block is wiped whatever came of it, also when
// no answer came in time (one may still be arriving).
static BOOL AskBlock(ULONG ulBlock, char* pChars) {
  tKSMain* pMain = g_pKSMain;
  BOOL bRead = PS2KbdSendDataCommand(PS2_CMD_CRYPTO_BLOCK_0 + ulBlock) && ReadBlock(pMain, ulBlock, pChars);
  WipeExtData(pMain);
  return bRead;
}

static QDSTATUS ReadKey(char* pKey) {
  for (ULONG ulBlock = 0; ulBlock < PS2_CRYPTO_BLOCKS; ++ulBlock) {
    BOOL bRead = FALSE;
    for (ULONG ulAttempt = 0; ulAttempt < kAttempts && !bRead; ++ulAttempt) {
      DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdGetCryptoKey - Reading block %d. (Retry %d).\n", (int)ulBlock,
                 (int)ulAttempt);
      bRead = AskBlock(ulBlock, pKey + ulBlock * PS2_CRYPTO_BLOCK_SIZE);
      Sleep(kPauseAfterBlockMs);
    }
    if (!bRead) return QD_IOCONTROL_ERROR;
  }
  return QD_SUCCESS;
}

QDSTATUS PS2KbdGetCryptoKey(tDevice* pKeyboard) {
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdGetCryptoKey - Entry.\n");
  if (!VERIFY(pKeyboard != NULL)) return QD_IOCONTROL_ERROR;
  ASSERT_TEXT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD, "pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD");
  ASSERT_TEXT(IsRemoveLockOwned(UMD_KESTREL, pKeyboard), "IsRemoveLockOwned( UMD_KESTREL, pKeyboard )");
  WaitForBlockInProgress();
  char key[KESTREL_CRYPTO_KEY_SIZE];
  memset(key, 0, sizeof(key));
  QDSTATUS status = ReadKey(key);
  if (status == QD_SUCCESS) {
    // The characters are all written before the length says they are there.
    memcpy(pKeyboard->sCryptoKey, key, kKeyCharacters + 1);
    AtomicStore(pKeyboard->ulCryptoKeyLength, kKeyCharacters + 1);
  } else {
    AtomicStore(pKeyboard->ulCryptoKeyLength, 0u);
  }
  // What is left of the key on the stack goes with it.
  volatile char* pClear = key;
  for (size_t i = 0; i < sizeof(key); ++i) pClear[i] = 0;
  DebugTrace(DEBUG_FLAG_MODULE, "PS2KbdGetCryptoKey - Exit %08X (Length %d).\n", (unsigned)status,
             (int)AtomicLoad(pKeyboard->ulCryptoKeyLength));
  return status;
}
