// Extended-data blocks and the encryption-key read: the receiver's state machine
// on the notification thread, and the key read in four blocks from another thread.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DebugInternal.h"
#include "KestrelLockIds.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "SynchMgr.h"

namespace ps2test {
namespace {

constexpr ULONG E3 = PS2_KEY_FLAG_E3;
constexpr ULONG E4 = PS2_KEY_FLAG_E4;
constexpr const char* kKey = "2345SDFG6789HJKL";

struct Byte {
  ULONG flag;
  ULONG key;
};

class Ps2ExtDataTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    keyboard = StartWithCordedKeyboard();
    ASSERT_NE(keyboard, nullptr);
  }
  void SendAll(const std::vector<Byte>& bytes) {
    size_t before = Dispatched();
    for (const Byte& b : bytes) simps2::SendKey(b.flag, b.key);
    ASSERT_TRUE(WaitDispatched(before + bytes.size()));
  }
  bool DataReceived() { return WaitForSingleObject(ksMain.hPS2DataReceived, 0) == WAIT_OBJECT_0; }
  // The read as the key work item runs it: with the keyboard's remove lock.
  QDSTATUS ReadKey() {
    tDevice* pKeyboard = host->api.DeviceGet(UMD_KESTREL, LOCK_Unknown52, keyboard->DUID);
    EXPECT_EQ(pKeyboard, keyboard);
    if (pKeyboard == nullptr) return QD_INTERNAL_ERROR;
    QDSTATUS status = PS2KbdGetCryptoKey(pKeyboard);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_Unknown52, pKeyboard);
    return status;
  }
  // No code of a key block stays in the record once the read is over.
  bool ExtDataWiped() {
    for (BYTE b : ksMain.ExtData)
      if (b != 0) return false;
    return true;
  }
  std::vector<ULONG> KeyCommands() {
    std::vector<ULONG> found;
    for (ULONG code : simps2::Commands())
      if (code >= PS2_CMD_CRYPTO_BLOCK_0 && code <= PS2_CMD_CRYPTO_BLOCK_3) found.push_back(code);
    return found;
  }
  tDevice* keyboard = nullptr;
};

TEST_F(Ps2ExtDataTest, TheReceiverCollectsBlocksAndDropsBrokenOnes) {
  struct Case {
    const char* name;
    std::vector<Byte> bytes;
    bool bSignalled;
    ULONG ulHeader, ulSize;
    std::vector<BYTE> data;
    const char* traceLine;
  } cases[] = {
      {"a block of four",
       {{E3, 0x40}, {E3, 4}, {E4, 0x13}, {E4, 0x14}, {E4, 0x3D}, {E4, 0x44}},
       true,
       0x40,
       4,
       {0x13, 0x14, 0x3D, 0x44},
       "E3|E4 WAITDATA -> IDLE."},
      {"a size above 16", {{E3, 0x40}, {E3, 0x11}}, false, 0, 0, {}, "E3|E4 ERRROR : Size 17 is too large."},
      {"E4 where the size was expected, then E4 ignored until a new block",
       {{E3, 0x40}, {E4, 1}, {E4, 2}, {E3, 0x41}, {E3, 1}, {E4, 9}},
       true,
       0x41,
       1,
       {9},
       "E3|E4 ERROR : E3 was expected."},
      {"E3 where data was expected",
       {{E3, 0x40}, {E3, 2}, {E4, 5}, {E3, 7}},
       false,
       0,
       0,
       {},
       "E3|E4 Error : E4 expected."},
      {"a block of size 0 still takes one byte",
       {{E3, 0x42}, {E3, 0}, {E4, 7}},
       true,
       0x42,
       0,
       {7},
       "E3|E4 Size 0. WAITCOUNT -> WAITDATA."},
      {"both bits: E3 while waiting for the size, E4 in the data",
       {{E3 | E4, 0x43}, {E3 | E4, 1}, {E3 | E4, 0x0A}},
       true,
       0x43,
       1,
       {0x0A},
       "E3|E4 Data[0]"},
      {"E4 alone in IDLE", {{E4, 3}}, false, 0, 0, {}, "PS2KbdOnKeyEvent - Exit."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.Clear();
    ksMain.ulExtHeader = 0;
    ksMain.ulExtSize = 0;
    memset(ksMain.ExtData, 0, sizeof(ksMain.ExtData));
    SendAll(c.bytes);
    EXPECT_EQ(DataReceived(), c.bSignalled);
    EXPECT_EQ(ksMain.ulExtState, PS2_EXT_IDLE);
    if (c.bSignalled) {
      EXPECT_EQ(ksMain.ulExtHeader, c.ulHeader);
      EXPECT_EQ(ksMain.ulExtSize, c.ulSize);
      EXPECT_EQ(std::vector<BYTE>(ksMain.ExtData, ksMain.ExtData + c.data.size()), c.data);
    }
    EXPECT_TRUE(trace.Contains(c.traceLine));
  }
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2ExtDataTest, TheCodeTableNamesSixteenCharacters) {
  const char* characters = "23456789SDFGHJKL";
  for (LONG code = -128; code < 128; ++code) {
    SCOPED_TRACE(code);
    char expected = 0;
    if (code >= 19 && code <= 26) expected = characters[code - 19];
    if (code >= 61 && code <= 68) expected = characters[8 + code - 61];
    EXPECT_EQ(PS2KbdConvertCryptoKey(code), expected);
  }
  // A data byte is taken as a signed number: 0xBD is no code.
  EXPECT_EQ(PS2KbdConvertCryptoKey((LONG)(signed char)0xBD), 0);
  EXPECT_TRUE(trace.Contains("PS2KbdConvertCryptoKey( 0xFFFFFFBD ) - Invalid Crypto Code."));
}

TEST_F(Ps2ExtDataTest, FourBlocksMakeTheKey) {
  ASSERT_TRUE(simps2::SetCryptoKey(kKey));
  keyboard->ulCryptoKeyLength = 0;
  EXPECT_EQ(ReadKey(), QD_SUCCESS);
  EXPECT_EQ(keyboard->ulCryptoKeyLength, 17u);
  EXPECT_STREQ(keyboard->sCryptoKey, kKey);
  EXPECT_EQ(KeyCommands(), (std::vector<ULONG>{0x09, 0x0A, 0x0B, 0x0C}));
  EXPECT_TRUE(ExtDataWiped());
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2ExtDataTest, ABlockThatNeverEndsDelaysTheReadOnlyOnce) {
  ASSERT_TRUE(simps2::SetCryptoKey(kKey));
  // A header the keyboard sent of its own accord, and nothing after it.
  SendAll({{E3, 0x50}});
  ASSERT_EQ(ksMain.ulExtState, PS2_EXT_WAITCOUNT);
  EXPECT_EQ(ReadKey(), QD_SUCCESS);
  EXPECT_EQ(trace.Count("ASSERT> WaitForBlockInProgress"), 1u);
  EXPECT_STREQ(keyboard->sCryptoKey, kKey);
  // The first answer ran into the broken block and was asked for again.
  std::vector<ULONG> commands = KeyCommands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), 0x09u);
  EXPECT_EQ(commands.back(), 0x0Cu);
  EXPECT_GT(commands.size(), 4u);
}

TEST_F(Ps2ExtDataTest, EachBlockHasThreeAttempts) {
  struct Case {
    const char* name;
    simps2::KeyBlockFault fault;
    int faults;
    QDSTATUS status;
    std::vector<ULONG> commands;
    size_t assertions;  // blocks of another header or size
  } cases[] = {
      {"a wrong header once", simps2::KeyBlockFault::WrongHeader, 1, QD_SUCCESS, {9, 9, 10, 11, 12}, 1},
      {"a short block once", simps2::KeyBlockFault::ShortBlock, 1, QD_SUCCESS, {9, 9, 10, 11, 12}, 1},
      {"no answer twice", simps2::KeyBlockFault::NoAnswer, 2, QD_SUCCESS, {9, 9, 9, 10, 11, 12}, 0},
      {"an invalid code three times", simps2::KeyBlockFault::InvalidCode, 3, QD_IOCONTROL_ERROR, {9, 9, 9}, 0},
      {"no answer at all", simps2::KeyBlockFault::NoAnswer, -1, QD_IOCONTROL_ERROR, {9, 9, 9}, 0},
  };
  ASSERT_TRUE(simps2::SetCryptoKey(kKey));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.Clear();
    simps2::Switches switches;
    switches.keyBlockFault = c.fault;
    switches.keyBlockFaults = c.faults;
    simps2::SetSwitches(switches);
    size_t before = KeyCommands().size();
    strcpy(keyboard->sCryptoKey, "previous");
    keyboard->ulCryptoKeyLength = 9;
    EXPECT_EQ(ReadKey(), c.status);
    std::vector<ULONG> commands = KeyCommands();
    EXPECT_EQ(std::vector<ULONG>(commands.begin() + before, commands.end()), c.commands);
    EXPECT_EQ(trace.Count("ASSERT> ReadBlock"), c.assertions);
    EXPECT_TRUE(ExtDataWiped());
    if (c.status == QD_SUCCESS) {
      EXPECT_EQ(keyboard->ulCryptoKeyLength, 17u);
      EXPECT_STREQ(keyboard->sCryptoKey, kKey);
    } else {
      // The blocks read are discarded; the text of the record stays as it was.
      EXPECT_EQ(keyboard->ulCryptoKeyLength, 0u);
      EXPECT_STREQ(keyboard->sCryptoKey, "previous");
    }
  }
  simps2::SetSwitches(simps2::Switches{});
}

// Every trace flag on, function traces and the log file too: neither the key's
// characters nor its codes reach a line, as text or as hex.
TEST_F(Ps2ExtDataTest, TheKeyStaysOutOfTheTraceAndTheLog) {
  char folder[] = "/tmp/kps2key.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string logPath = std::string(folder) + "/trace.txt";
  DWORD savedLevel = AtomicLoad(g_dwDebugLevel);
  DWORD savedFlags = AtomicLoad(g_dwDebugFlags);
  // The name first: a line traced meanwhile must not open the log under the old one.
  snprintf(g_sDebugLogFile, sizeof(g_sDebugLogFile), "%s", logPath.c_str());
  AtomicStore(g_dwDebugLevel, 0xFFFFFFFFu);
  AtomicStore(g_dwDebugFlags, 1u | DEBUG_LOG_TO_FILE);
  AtomicStore(g_bFunctionTrace, TRUE);

  ASSERT_TRUE(simps2::SetCryptoKey(kKey));
  EXPECT_EQ(ReadKey(), QD_SUCCESS);
  // A block the keyboard sends of its own accord with the same bytes.
  std::vector<BYTE> codes;
  for (const char* p = kKey; *p != 0; ++p) codes.push_back(simps2::CryptoCode(*p));
  size_t before = Dispatched();
  simps2::SendDataBlock(0x50, codes);
  ASSERT_TRUE(WaitDispatched(before + 2 + codes.size()));

  // No thread of the link may still write to the log when it is closed.
  PS2KbdStop();
  AtomicStore(g_dwDebugLevel, savedLevel);
  AtomicStore(g_dwDebugFlags, savedFlags);
  std::ifstream in(logPath, std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  std::string logText = log.str();
  DebugResetForTest();
  std::remove(logPath.c_str());
  rmdir(folder);
  EXPECT_NE(logText.find("PS2KbdGetCryptoKey - Exit 00000000"), std::string::npos);

  std::string lines;
  for (const std::string& line : trace.Lines()) lines += line;
  ASSERT_NE(lines.find("E3|E4 Data[15]"), std::string::npos);
  for (const std::string* text : {&lines, &logText}) {
    for (size_t block = 0; block < 4; ++block) {
      SCOPED_TRACE(block);
      EXPECT_EQ(text->find(std::string(kKey + block * 4, 4)), std::string::npos);
      char hex[4][24];
      const BYTE* b = &codes[block * 4];
      snprintf(hex[0], sizeof(hex[0]), "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
      snprintf(hex[1], sizeof(hex[1]), "%02X %02X %02X %02X", b[0], b[1], b[2], b[3]);
      snprintf(hex[2], sizeof(hex[2]), "%02X%02X%02X%02X", b[3], b[2], b[1], b[0]);
      snprintf(hex[3], sizeof(hex[3]), "%x%x%x%x", b[3], b[2], b[1], b[0]);
      for (const char* h : hex) EXPECT_EQ(text->find(h), std::string::npos) << h;
    }
    // No line of a data byte names its value.
    for (BYTE code : codes) {
      char key[24];
      snprintf(key, sizeof(key), "Key 0x%X", code);
      EXPECT_EQ(text->find(key), std::string::npos) << key;
    }
  }
}

}  // namespace
}  // namespace ps2test
