// Names of module indices, remove-lock sites and interface GUIDs, and the numbers
// printed for codes without a name.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "DebugNames.h"
#include "KestrelCodes.h"
#include "Worker.h"

namespace diagtest {
namespace {

// The code stays unsigned for both name tables. The UMD test casts it to LONG, so 0xFFFFFFFF
// arrives there as -1.
struct CodeCase {
  ULONG code;
  const char* text;
};

class UmdNameTest : public ::testing::TestWithParam<CodeCase> {};
TEST_P(UmdNameTest, NameOrNumber) { EXPECT_STREQ(DebugUmdName((LONG)GetParam().code), GetParam().text); }
// Index 12 lies between two named ones but has no name itself, so it comes out as a plain number,
// as does 14. The negative index is expected in hex, not as "-1".
INSTANTIATE_TEST_SUITE_P(Cases, UmdNameTest,
                         ::testing::Values(CodeCase{0, "UMD_DEVICE_MGR"}, CodeCase{2, "UMD_KESTREL"},
                                           CodeCase{11, "UMD_HIDFILT_NONCC"}, CodeCase{12, "12"},
                                           CodeCase{13, "UMD_MAX_INDEX"}, CodeCase{14, "14"},
                                           CodeCase{0xFFFFFFFFu, "0xFFFFFFFF"}));

class LockIdNameTest : public ::testing::TestWithParam<CodeCase> {};
TEST_P(LockIdNameTest, NameOrNumber) { EXPECT_STREQ(DebugLockIdName(GetParam().code), GetParam().text); }
// Codes without a name print in decimal up to 100000 and as eight hex digits above it. The last
// two cases pin both sides of that switch: 100001 is 0x000186A1.
INSTANTIATE_TEST_SUITE_P(Cases, LockIdNameTest,
                         ::testing::Values(CodeCase{0x00, "LOCK_DoNotAcquireLock"},
                                           CodeCase{0x16, "LOCK_HIDKbdProcessUSBDevice"},
                                           CodeCase{0x1B, "LOCK_KestrelReceiverStatusChangeCallback"},
                                           CodeCase{0x1C, "LOCK_HIDKBDKeyboardNotificationThread"},
                                           CodeCase{0x3B, "LOCK_Unknown31"}, CodeCase{0x45, "LOCK_Unknown75"},
                                           CodeCase{0x20, "32"}, CodeCase{100000, "100000"},
                                           CodeCase{100001, "0x000186A1"}));

TEST(GuidNameTest, ListedGuidsHaveTheirNames) {
  const GUID keyboardFilter = {0x78BB0AFC, 0x68EA, 0x4FC2, {0x84, 0x99, 0x9A, 0xE9, 0xD5, 0x4A, 0x3A, 0x0E}};
  const GUID receiver = {0x4C55B846, 0xB486, 0x4563, {0x9E, 0x67, 0x3D, 0xBF, 0xD5, 0xAB, 0x77, 0x84}};
  const GUID usbFilter = {0x6DD417D2, 0x0190, 0x4B35, {0x91, 0x30, 0x39, 0x3E, 0x2B, 0xE6, 0x32, 0xD0}};
  EXPECT_STREQ(DebugGuidName(&keyboardFilter), "GUID_CLASS_QUINTEL_USB_KBD");
  EXPECT_STREQ(DebugGuidName(&receiver), "GUID_CLASS_QUINTEL_USB_KEYBOARD");
  EXPECT_STREQ(DebugGuidName(&usbFilter), "GUID_INTERFACE_RAWPDO_QUSBFILT");
}

TEST(GuidNameTest, UnlistedGuidIsPrintedBracedInUpperCase) {
  // The HID class; differs from a listed GUID in its last byte only in the second case.
  const GUID hid = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
  const GUID nearlyReceiver = {0x4C55B846, 0xB486, 0x4563, {0x9E, 0x67, 0x3D, 0xBF, 0xD5, 0xAB, 0x77, 0x85}};
  // The eight single bytes are split two and six: 88 CB forms the fourth group, the other six the
  // last.
  EXPECT_STREQ(DebugGuidName(&hid), "{4D1E55B2-F16F-11CF-88CB-001111000030}");
  EXPECT_STREQ(DebugGuidName(&nearlyReceiver), "{4C55B846-B486-4563-9E67-3DBFD5AB7785}");
  EXPECT_STREQ(DebugGuidName(nullptr), "NULL");
}

// Both pointers are held before either text is read, as when one trace line takes two fallback
// texts as arguments. With a single buffer the second call would turn first into "7" as well.
TEST(FallbackTextTest, SeveralFallbacksOfOneLineStayApart) {
  const char* first = DebugLockIdName(200000);
  const char* second = DebugLockIdName(7);
  EXPECT_STREQ(first, "0x00030D40");
  EXPECT_STREQ(second, "7");
}

// The hundred calls on the other thread would overwrite "42" if the threads shared their fallback
// buffers. The loop ends with i at 199, hence the text expected in theirs, which is read while
// other still exists.
TEST(FallbackTextTest, AnotherThreadsCallLeavesThisThreadsTextAlone) {
  const char* mine = DebugUmdName(42);
  const char* theirs = nullptr;
  Worker other;
  ASSERT_TRUE(other.Do([&] {
    for (LONG i = 100; i < 200; ++i) theirs = DebugUmdName(i);
  }));
  EXPECT_STREQ(mine, "42");
  EXPECT_STREQ(theirs, "199");
}

}  // namespace
}  // namespace diagtest
