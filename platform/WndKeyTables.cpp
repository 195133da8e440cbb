// Translation tables, one line per entry. Rows are searched first to last, so their
// order decides which entry wins when a code appears twice in a table.
#include "WndKeyTables.h"

#include "WndKeys.h"

namespace {

// For the tables kept as forward code -> key code, so they read the way they are used.
constexpr tKeyCodePair ForwardFirst(ULONG ulForwardCode, ULONG ulKeyCode) { return {ulKeyCode, ulForwardCode}; }

// 0x01: consumer and system keys <-> E0 scan codes (both directions).
constexpr tKeyCodePair kConsumerTable[] = {
    // key code   forward code
    {0x000C00B5, 0xC0000019},  // Scan Next Track
    {0x000C00B6, 0xC0000010},  // Scan Previous Track
    {0x000C00B7, 0xC0000024},  // Stop
    {0x000C00CD, 0xC0000022},  // Play/Pause
    {0x000C00E2, 0xC0000020},  // Mute
    {0x000C00E9, 0xC0000030},  // Volume Increment
    {0x000C00EA, 0xC000002E},  // Volume Decrement
    {0x000C0183, 0xC000006D},  // AL Consumer Control Configuration
    {0x000C018A, 0xC000006C},  // AL Email Reader
    {0x000C0192, 0xC0000021},  // AL Calculator
    {0x000C0194, 0xC000006B},  // AL Local Machine Browser
    {0x000C0221, 0xC0000065},  // AC Search
    {0x000C0223, 0xC0000032},  // AC Home
    {0x000C0224, 0xC000006A},  // AC Back
    {0x000C0225, 0xC0000069},  // AC Forward
    {0x000C0226, 0xC0000068},  // AC Stop
    {0x000C0227, 0xC0000067},  // AC Refresh
    {0x000C022A, 0xC0000066},  // AC Bookmarks
    {0x00010082, 0xC000005F},  // System Sleep
};

// 0x02: page-9 keys <-> numeric virtual keys (both directions). 0x00090015 forwards
// nothing: its forward code is 0.
constexpr tKeyCodePair kNumericVkTable[] = {
    // key code   forward code
    {0x00090010, 0x0000006F},
    {0x00090011, 0x0000006A},
    {0x00090012, 0x0000006D},
    {0x00090013, 0x0000006B},
    {0x00090014, 0x0000006E},
    {0x00090015, 0x00000000},
    {0x00090016, 0x00000060},
};

// 0x04: page-9 keys <- scan codes (forward code -> key code only).
constexpr tKeyCodePair kPage9ScanTable[] = {
    // key code   forward code
    {0x00090001, 0xC0000011},
    {0x00090002, 0xC0000012},
    {0x00090003, 0xC0000013},
    {0x00090004, 0xC0000014},
    {0x00090005, 0xC0000015},
    {0x00090006, 0xC0000016},
    {0x00090007, 0xC0000017},
    {0x00090008, 0xC0000018},
    {0x0009000A, 0xC0000055},
    {0x0009000B, 0xC0000077},
    {0x0009000C, 0xC0000056},
    {0x0009000D, 0xC000006E},
    {0x0009000E, 0xC000006F},
    {0x0009000F, 0xC0000070},
    {0x00090010, 0xC0000071},
    {0x00090011, 0xC0000072},
    {0x00090012, 0xC0000073},
    {0x00090013, 0xC0000074},
    {0x00090014, 0xC0000075},
    {0x00090015, 0xC0000078},
    {0x00090016, 0xC0000031},
    {0x00090017, 0xC000002F},
    {0x00090018, 0xC000002D},
    {0x00090019, 0xC000002C},
    {0x0009001A, 0xC0000025},
    {0x0009001B, 0xC0000026},
    {0x0009001C, 0xC0000001},
    {0x0009001D, 0xC0000002},
    {0x0009001E, 0xC0000003},
    {0x0009001F, 0xC0000004},
    {0x00090020, 0x8000006A},
    {0x00090021, 0x8000006B},
    {0x00090022, 0x8000006C},
    {0x00090023, 0x8000006D},
    {0x00090024, 0x8000006E},
    {0x00090025, 0x8000006F},
    {0x00090026, 0x80000055},
    {0x00090027, 0x8000005A},
    {0x00090028, 0x80000071},
    {0x00090029, 0x80000072},
    {0x00090040, 0xC000005A},  // F-Lock
    {0x00090041, 0xC000003B},
    {0x00090042, 0xC000003C},
    {0x00090043, 0xC000003D},
    {0x00090044, 0xC000003E},
    {0x00090045, 0xC000003F},
    {0x00090046, 0xC0000040},
    {0x00090047, 0xC0000041},
    {0x00090048, 0xC0000042},
    {0x00090049, 0xC0000043},
    {0x0009004A, 0xC0000044},
    {0x0009004B, 0xC0000057},
    {0x0009004C, 0xC0000058},
};

// 0x08: page-9 keys <-> numeric-keypad virtual keys (both directions). Bit 29 of
// the forward codes has no effect on forwarding.
constexpr tKeyCodePair kKeypadVkTable[] = {
    // key code   forward code
    {0x00090070, 0x20000060},
    {0x00090071, 0x20000061},
    {0x00090072, 0x20000062},
    {0x00090073, 0x20000063},
    {0x00090074, 0x20000064},
    {0x00090075, 0x20000065},
    {0x00090076, 0x20000066},
    {0x00090077, 0x20000067},
    {0x00090078, 0x20000068},
    {0x00090079, 0x20000069},
    {0x0009007A, 0x2000006E},
};

// 0x10: consumer keys <- E0 function-key scan codes (forward code -> key code only).
constexpr tKeyCodePair kConsumerFKeyTable[] = {
    //           forward code  key code
    ForwardFirst(0xC000003B, 0x000C0095),  // Help
    ForwardFirst(0xC000003C, 0x000C0184),  // AL Word Processor
    ForwardFirst(0xC000003D, 0x000C0186),  // AL Spreadsheet
    ForwardFirst(0xC000003E, 0x000C0188),  // AL Presentation App
    ForwardFirst(0xC000003F, 0x000C021A),  // AC Undo
    ForwardFirst(0xC0000040, 0x000C0279),  // AC Redo/Repeat
    ForwardFirst(0xC0000041, 0x000C0208),  // AC Print
    ForwardFirst(0xC0000042, 0x000C0207),  // AC Save
    ForwardFirst(0xC0000011, 0x000C01BC),  // AL Instant Messaging
    ForwardFirst(0x8000006B, 0x000C022F),  // AC Zoom
    ForwardFirst(0xC0000004, 0x000C022E),  // AC Zoom Out
    ForwardFirst(0x8000006A, 0x000C022D),  // AC Zoom In
};

// 0x20, key code -> forward code: the keypad signs go to the system as characters.
constexpr tKeyCodePair kKeypadSignsToSystem[] = {
    // key code   forward code
    {0x000700B6, 0x10000028},  // keypad "(" -> "("
    {0x000700B7, 0x10000029},  // keypad ")" -> ")"
    {0x00070067, 0x1000003D},  // keypad "=" -> "="
};

// 0x20, forward code -> key code: the scan codes the keyboard sends for them.
constexpr tKeyCodePair kKeypadSignsFromKeyboard[] = {
    //           forward code  key code
    ForwardFirst(0xC000004C, 0x000700B6),  // keypad "("
    ForwardFirst(0xC0000064, 0x000700B7),  // keypad ")"
    ForwardFirst(0x80000059, 0x00070067),  // keypad "="
};

template <class T, ULONG N>
constexpr ULONG RowCount(const T (&)[N]) { return N; }

static_assert(RowCount(kConsumerTable) == 19);
static_assert(RowCount(kNumericVkTable) == 7);
static_assert(RowCount(kPage9ScanTable) == 53);
static_assert(RowCount(kKeypadVkTable) == 11);
static_assert(RowCount(kConsumerFKeyTable) == 12);
static_assert(RowCount(kKeypadSignsToSystem) == 3);
static_assert(RowCount(kKeypadSignsFromKeyboard) == 3);
static_assert(sizeof(tKeyCodePair) == 8);

}  // namespace

#define WND_KEY_TABLE(bit, rows) {(bit), (rows), RowCount(rows)}

const tKeyTable g_ForwardToKeyTables[WND_FORWARD_TO_KEY_TABLES] = {
    WND_KEY_TABLE(WND_KEY_TABLE_CONSUMER, kConsumerTable),
    WND_KEY_TABLE(WND_KEY_TABLE_NUMERIC_VK, kNumericVkTable),
    WND_KEY_TABLE(WND_KEY_TABLE_CONSUMER_FKEY, kConsumerFKeyTable),
    WND_KEY_TABLE(WND_KEY_TABLE_PAGE9_SCAN, kPage9ScanTable),
    WND_KEY_TABLE(WND_KEY_TABLE_KEYPAD_VK, kKeypadVkTable),
    WND_KEY_TABLE(WND_KEY_TABLE_KEYPAD_SIGNS, kKeypadSignsFromKeyboard),
};

const tKeyTable g_KeyToForwardTables[WND_KEY_TO_FORWARD_TABLES] = {
    WND_KEY_TABLE(WND_KEY_TABLE_CONSUMER, kConsumerTable),
    WND_KEY_TABLE(WND_KEY_TABLE_NUMERIC_VK, kNumericVkTable),
    WND_KEY_TABLE(WND_KEY_TABLE_KEYPAD_VK, kKeypadVkTable),
    WND_KEY_TABLE(WND_KEY_TABLE_KEYPAD_SIGNS, kKeypadSignsToSystem),
};
