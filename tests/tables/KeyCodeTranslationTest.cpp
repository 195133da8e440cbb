// Key code <-> forward code translation, as tables of cases: every entry of every
// table in the directions it is used, the masks that select them, and the codes
// that have no translation.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WndKeys.h"

namespace {

struct Translation {
  ULONG mask;
  ULONG from;
  ULONG to;
};

std::string Name(const testing::TestParamInfo<Translation>& info) {
  char name[64];
  snprintf(name, sizeof(name), "T%02X_%08X_%u", (unsigned)info.param.mask, (unsigned)info.param.from,
           (unsigned)info.index);
  return name;
}

std::unique_ptr<tDevice> MakeKeyboard() {
  auto device = std::make_unique<tDevice>();
  device->DUID = 0x0000000700000042ull;
  return device;
}

// Tables used in both directions, as key code / forward code.
const Translation kTwoWay[] = {
    // 0x01: consumer and system keys <-> E0 scan codes
    {0x01, 0x000C00B5, 0xC0000019},
    {0x01, 0x000C00B6, 0xC0000010},
    {0x01, 0x000C00B7, 0xC0000024},
    {0x01, 0x000C00CD, 0xC0000022},
    {0x01, 0x000C00E2, 0xC0000020},
    {0x01, 0x000C00E9, 0xC0000030},
    {0x01, 0x000C00EA, 0xC000002E},
    {0x01, 0x000C0183, 0xC000006D},
    {0x01, 0x000C018A, 0xC000006C},
    {0x01, 0x000C0192, 0xC0000021},
    {0x01, 0x000C0194, 0xC000006B},
    {0x01, 0x000C0221, 0xC0000065},
    {0x01, 0x000C0223, 0xC0000032},
    {0x01, 0x000C0224, 0xC000006A},
    {0x01, 0x000C0225, 0xC0000069},
    {0x01, 0x000C0226, 0xC0000068},
    {0x01, 0x000C0227, 0xC0000067},
    {0x01, 0x000C022A, 0xC0000066},
    {0x01, 0x00010082, 0xC000005F},
    // 0x02: page-9 keys <-> numeric virtual keys (0x00090015 apart, below)
    {0x02, 0x00090010, 0x0000006F},
    {0x02, 0x00090011, 0x0000006A},
    {0x02, 0x00090012, 0x0000006D},
    {0x02, 0x00090013, 0x0000006B},
    {0x02, 0x00090014, 0x0000006E},
    {0x02, 0x00090016, 0x00000060},
    // 0x08: page-9 keys <-> numeric-keypad virtual keys
    {0x08, 0x00090070, 0x20000060},
    {0x08, 0x00090071, 0x20000061},
    {0x08, 0x00090072, 0x20000062},
    {0x08, 0x00090073, 0x20000063},
    {0x08, 0x00090074, 0x20000064},
    {0x08, 0x00090075, 0x20000065},
    {0x08, 0x00090076, 0x20000066},
    {0x08, 0x00090077, 0x20000067},
    {0x08, 0x00090078, 0x20000068},
    {0x08, 0x00090079, 0x20000069},
    {0x08, 0x0009007A, 0x2000006E},
};

// Tables used from forward code to key code only, as forward code / key code.
const Translation kToKeyOnly[] = {
    // 0x10: consumer keys <- E0 function-key scan codes
    {0x10, 0xC000003B, 0x000C0095},
    {0x10, 0xC000003C, 0x000C0184},
    {0x10, 0xC000003D, 0x000C0186},
    {0x10, 0xC000003E, 0x000C0188},
    {0x10, 0xC000003F, 0x000C021A},
    {0x10, 0xC0000040, 0x000C0279},
    {0x10, 0xC0000041, 0x000C0208},
    {0x10, 0xC0000042, 0x000C0207},
    {0x10, 0xC0000011, 0x000C01BC},
    {0x10, 0x8000006B, 0x000C022F},
    {0x10, 0xC0000004, 0x000C022E},
    {0x10, 0x8000006A, 0x000C022D},
    // 0x04: page-9 keys <- scan codes
    {0x04, 0xC0000011, 0x00090001},
    {0x04, 0xC0000012, 0x00090002},
    {0x04, 0xC0000013, 0x00090003},
    {0x04, 0xC0000014, 0x00090004},
    {0x04, 0xC0000015, 0x00090005},
    {0x04, 0xC0000016, 0x00090006},
    {0x04, 0xC0000017, 0x00090007},
    {0x04, 0xC0000018, 0x00090008},
    {0x04, 0xC0000055, 0x0009000A},
    {0x04, 0xC0000077, 0x0009000B},
    {0x04, 0xC0000056, 0x0009000C},
    {0x04, 0xC000006E, 0x0009000D},
    {0x04, 0xC000006F, 0x0009000E},
    {0x04, 0xC0000070, 0x0009000F},
    {0x04, 0xC0000071, 0x00090010},
    {0x04, 0xC0000072, 0x00090011},
    {0x04, 0xC0000073, 0x00090012},
    {0x04, 0xC0000074, 0x00090013},
    {0x04, 0xC0000075, 0x00090014},
    {0x04, 0xC0000078, 0x00090015},
    {0x04, 0xC0000031, 0x00090016},
    {0x04, 0xC000002F, 0x00090017},
    {0x04, 0xC000002D, 0x00090018},
    {0x04, 0xC000002C, 0x00090019},
    {0x04, 0xC0000025, 0x0009001A},
    {0x04, 0xC0000026, 0x0009001B},
    {0x04, 0xC0000001, 0x0009001C},
    {0x04, 0xC0000002, 0x0009001D},
    {0x04, 0xC0000003, 0x0009001E},
    {0x04, 0xC0000004, 0x0009001F},
    {0x04, 0x8000006A, 0x00090020},
    {0x04, 0x8000006B, 0x00090021},
    {0x04, 0x8000006C, 0x00090022},
    {0x04, 0x8000006D, 0x00090023},
    {0x04, 0x8000006E, 0x00090024},
    {0x04, 0x8000006F, 0x00090025},
    {0x04, 0x80000055, 0x00090026},
    {0x04, 0x8000005A, 0x00090027},
    {0x04, 0x80000071, 0x00090028},
    {0x04, 0x80000072, 0x00090029},
    {0x04, 0xC000005A, 0x00090040},
    {0x04, 0xC000003B, 0x00090041},
    {0x04, 0xC000003C, 0x00090042},
    {0x04, 0xC000003D, 0x00090043},
    {0x04, 0xC000003E, 0x00090044},
    {0x04, 0xC000003F, 0x00090045},
    {0x04, 0xC0000040, 0x00090046},
    {0x04, 0xC0000041, 0x00090047},
    {0x04, 0xC0000042, 0x00090048},
    {0x04, 0xC0000043, 0x00090049},
    {0x04, 0xC0000044, 0x0009004A},
    {0x04, 0xC0000057, 0x0009004B},
    {0x04, 0xC0000058, 0x0009004C},
};

// 0x20 has one set of rows per direction.
const Translation kKeypadSignsToKey[] = {
    {0x20, 0xC000004C, 0x000700B6},
    {0x20, 0xC0000064, 0x000700B7},
    {0x20, 0x80000059, 0x00070067},
};
const Translation kKeypadSignsToForward[] = {
    {0x20, 0x000700B6, 0x10000028},
    {0x20, 0x000700B7, 0x10000029},
    {0x20, 0x00070067, 0x1000003D},
};

// Forward code -> key code, where the search order of the selected tables or the
// mask decides, and codes without translation.
const Translation kToKeyByMask[] = {
    {0x14, 0xC000003B, 0x000C0095},  // E0 F1 in 0x10 and 0x04: 0x10 is searched first
    {0x04, 0xC000003B, 0x00090041},
    {0x14, 0xC0000011, 0x000C01BC},
    {0x14, 0xC0000004, 0x000C022E},
    {0x14, 0x8000006A, 0x000C022D},
    {0x11, 0x8000006B, 0x000C022F},  // the extended bit tells it from AL Local Machine Browser
    {0x11, 0xC000006B, 0x000C0194},
    {0x0A, 0x0000006E, 0x00090014},  // bit 29 tells the keypad keys from the numeric ones
    {0x0A, 0x2000006E, 0x0009007A},
    {0x0A, 0x00000060, 0x00090016},
    {0x0A, 0x20000060, 0x00090070},
    {0x3F, 0xC000004C, 0x000700B6},
    {0x3F, 0xC0000030, 0x000C00E9},
    {0x00, 0xC0000030, 0x00000000},  // no table selected
    {0x00, 0xC000005A, 0x00000000},
    {0xFFFFFFC0, 0xC0000030, 0x00000000},  // bits that name no table select nothing
    {0x3E, 0xC0000030, 0x00000000},  // every table but the one that has it
    {0x3F, 0x80000030, 0x00000000},  // not extended
    {0x3F, 0xC0000030 | 0x10000, 0x00000000},
    {0x3F, 0x8000001D, 0x00000000},
    {0x3F, 0x10000028, 0x00000000},  // a character is never translated back
    {0x01, 0x00000030, 0x00000000},
};

// Key code -> forward code, where the mask decides, the one-way tables, and codes
// without translation.
const Translation kToForwardByMask[] = {
    {0x01, 0x010C00E9, 0xC0000030},  // Volume Up key-down event data
    {0x01, 0x020C00E9, 0xC0000030},  // its key-up event data
    {0x01, 0xFF0C00E9, 0xC0000030},  // nothing above bit 23 takes part
    {0x02, 0x00090015, 0x00000000},  // found, and forwards nothing
    {0x0A, 0x00090015, 0x00000000},
    {0x06, 0x00090010, 0x0000006F},
    {0x3F, 0x0009007A, 0x2000006E},
    {0x00, 0x000C00E9, 0x00000000},  // no table selected
    {0x00, 0x00090070, 0x00000000},
    {0xFFFFFFC0, 0x000C00E9, 0x00000000},
    {0x3E, 0x000C00E9, 0x00000000},
    {0x3F, 0x000C0095, 0x00000000},  // 0x10 is not used this way
    {0x3F, 0x000C022F, 0x00000000},
    {0x3F, 0x00090040, 0x00000000},  // 0x04 is not used this way: F-Lock forwards nothing
    {0x3F, 0x00090001, 0x00000000},
    {0x3F, 0x000C00E8, 0x00000000},
    {0x3F, 0x000700B8, 0x00000000},
    {0x3F, 0x00000000, 0x00000000},
    {0x3F, 0x010000E9, 0x00000000},  // usage without its page
};

std::vector<Translation> ForwardToKeyCases() {
  std::vector<Translation> cases;
  for (const Translation& t : kTwoWay) cases.push_back({t.mask, t.to, t.from});
  cases.insert(cases.end(), std::begin(kToKeyOnly), std::end(kToKeyOnly));
  cases.insert(cases.end(), std::begin(kKeypadSignsToKey), std::end(kKeypadSignsToKey));
  cases.insert(cases.end(), std::begin(kToKeyByMask), std::end(kToKeyByMask));
  return cases;
}

std::vector<Translation> KeyToForwardCases() {
  std::vector<Translation> cases(std::begin(kTwoWay), std::end(kTwoWay));
  cases.insert(cases.end(), std::begin(kKeypadSignsToForward), std::end(kKeypadSignsToForward));
  cases.insert(cases.end(), std::begin(kToForwardByMask), std::end(kToForwardByMask));
  // A one-way table gives nothing back on its own.
  for (const Translation& t : kToKeyOnly) cases.push_back({t.mask, t.to, 0});
  return cases;
}

class ForwardToKey : public testing::TestWithParam<Translation> {};
class KeyToForward : public testing::TestWithParam<Translation> {};

TEST_P(ForwardToKey, GivesTheKeyCode) {
  const Translation& t = GetParam();
  auto keyboard = MakeKeyboard();
  EXPECT_EQ(t.to, WndScanCodeToKeyCode(keyboard.get(), t.from, t.mask));
}

TEST_P(KeyToForward, GivesTheForwardCode) {
  const Translation& t = GetParam();
  auto keyboard = MakeKeyboard();
  EXPECT_EQ(t.to, WndKeyCodeToScanCode(keyboard.get(), t.from, t.mask));
  // The device plays no part in this direction.
  EXPECT_EQ(t.to, WndKeyCodeToScanCode(nullptr, t.from, t.mask));
}

INSTANTIATE_TEST_SUITE_P(Tables, ForwardToKey, testing::ValuesIn(ForwardToKeyCases()), Name);
INSTANTIATE_TEST_SUITE_P(Tables, KeyToForward, testing::ValuesIn(KeyToForwardCases()), Name);

// A key's whole road on a keyboard with table 0x20: the keypad "(" arrives as a
// scan code and leaves as a character.
TEST(KeyCodeRoundTrip, KeypadParenthesisBecomesACharacter) {
  auto keyboard = MakeKeyboard();
  ULONG key = WndScanCodeToKeyCode(keyboard.get(), 0xC000004C, 0x20);
  EXPECT_EQ(0x000700B6u, key);
  EXPECT_EQ(0x10000028u, WndKeyCodeToScanCode(keyboard.get(), key | 0x1000000, 0x20));
}

struct TraceCase {
  const char* name;
  bool toKey;
  ULONG code;
  ULONG mask;
  const char* entry;
  const char* exit;
};

const TraceCase kTraceCases[] = {
    {"ScanFound", true, 0xC0000030, 0x01,
     "WndScanCodeToKeyCode - DUID:0x00000042 - Scan:0xC0000030 - TBL:0x00000001.\n",
     "WndScanCodeToKeyCode - 0xC0000030 -> 0x000C00E9.\n"},
    {"ScanMissing", true, 0x8000001D, 0x3F,
     "WndScanCodeToKeyCode - DUID:0x00000042 - Scan:0x8000001D - TBL:0x0000003F.\n",
     "WndScanCodeToKeyCode - 0x8000001D -> 0x00000000.\n"},
    {"KeyWithEventBits", false, 0x010C00E9, 0x01,
     "WndKeyCodeToScanCode - KeyCode:0x010C00E9 - TBL:0x00000001.\n",
     "WndKeyCodeToScanCode - 0x000C00E9 -> 0xC0000030.\n"},
    {"KeyMissing", false, 0x00090040, 0x3F,
     "WndKeyCodeToScanCode - KeyCode:0x00090040 - TBL:0x0000003F.\n",
     "WndKeyCodeToScanCode - 0x00090040 -> 0x00000000.\n"},
};

class TranslationTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(TranslationTrace, EntryAndResultLines) {
  const TraceCase& c = GetParam();
  testsupport::TraceCapture trace;
  auto keyboard = MakeKeyboard();
  if (c.toKey)
    WndScanCodeToKeyCode(keyboard.get(), c.code, c.mask);
  else
    WndKeyCodeToScanCode(keyboard.get(), c.code, c.mask);
  EXPECT_EQ(1u, trace.Count(c.entry));
  EXPECT_EQ(1u, trace.Count(c.exit));
}

INSTANTIATE_TEST_SUITE_P(Lines, TranslationTrace, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

// The device only names the keyboard in the trace: without one the key still
// translates, and the missing device is reported.
TEST(KeyCodeTranslation, MissingDeviceIsReportedAndTheKeyStillTranslates) {
  testsupport::TraceCapture trace;
  EXPECT_EQ(0x000C00E9u, WndScanCodeToKeyCode(nullptr, 0xC0000030, 0x01));
  EXPECT_TRUE(trace.Contains("NULL != pDevice"));
  EXPECT_TRUE(trace.Contains("WndScanCodeToKeyCode - DUID:0x00000000 - Scan:0xC0000030 - TBL:0x00000001.\n"));
}

// Whatever the mask: the key codes some table gives a forward code, and no other.
TEST(KeyCodeTranslation, AForwardCodeCanGiveTheKeyCodeOfEveryTableThatHasIt) {
  struct Case {
    ULONG forward, key;
    BOOL can;
  } cases[] = {
      {0xC0000030, 0x000C00E9, TRUE},   // consumer table
      {0xC000003B, 0x000C0095, TRUE},   // E0 function keys: Help
      {0xC000003B, 0x00090041, TRUE},   // page-9 scan codes: the same key
      {0xC000004C, 0x000700B6, TRUE},   // keypad signs
      {0xC0000030, 0x000C00EA, FALSE},  // another key's code
      {0x0000006F, 0x00090010, TRUE},   // numeric virtual keys
      {0xC0000071, 0x000C00E9, FALSE},  // a key of another table's row
      {0xC0000030, 0, FALSE},
  };
  testsupport::TraceCapture trace;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forward);
    EXPECT_EQ(WndScanCodeCanGiveKeyCode(c.forward, c.key), c.can) << std::hex << c.key;
  }
  EXPECT_FALSE(trace.Contains("WndScanCodeToKeyCode")) << "a question of the tables, not a translation";
}

}  // namespace
