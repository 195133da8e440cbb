// wsprintfA reads its format the platform's way. The same source runs on the
// Linux layer and on Windows (under Wine), so the two cannot drift apart.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "KestrelPlatform.h"

namespace {

std::string Format(const char* format, ...) {
  char buffer[1100];
  va_list args;
  va_start(args, format);
  int length = wvsprintfA(buffer, format, args);
  va_end(args);
  EXPECT_EQ(length, (int)strlen(buffer)) << format;
  return buffer;
}

TEST(FormatBehaviour, SizesArePlatformWidths) {
  const LONG minusFive = -5;
  const ULONG allOnes = 0xFFFFFFFFu;
  EXPECT_EQ(Format("%ld", minusFive), "-5");
  EXPECT_EQ(Format("%li|%lu|%lx|%lX", minusFive, allOnes, 0xABCDEF01u, 0xABCDEF01u),
            "-5|4294967295|abcdef01|ABCDEF01");
  EXPECT_EQ(Format("%hd|%hu", (SHORT)-3, (USHORT)65535), "-3|65535");
  EXPECT_EQ(Format("%Ix", (ULONG_PTR)0x123456789ull), "123456789");
}

TEST(FormatBehaviour, FlagsWidthAndPrecision) {
  struct Case {
    const char* format;
    int value;
    const char* expected;
  } cases[] = {
      {"%#x", 0x1f, "0x1f"}, {"%#X", 0x1f, "0X1F"}, {"%05d", 42, "00042"}, {"%05d", -42, "-0042"},
      {"%-4d|", 7, "7   |"}, {"%4d|", 7, "   7|"}, {"%.3d", 7, "007"},   {"%08X", 0xABC, "00000ABC"},
      {"%u", -1, "4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Format(c.format, c.value), c.expected);
  }
}

TEST(FormatBehaviour, WhatIsNotAFieldIsCopied) {
  // Plus, space and star are no flags here: the character itself is the conversion.
  EXPECT_EQ(Format("%+d", 5), "+d");
  EXPECT_EQ(Format("[% d]", 5), "[ d]");
  EXPECT_EQ(Format("%*d", 5, 6), "*d");
  EXPECT_EQ(Format("%k%%"), "k%");
  // A trailing percent sign is dropped; what came before stays.
  EXPECT_EQ(Format("abc%"), "abc");
  EXPECT_EQ(Format("%d%", 12), "12");
}

TEST(FormatBehaviour, CharactersAndStrings) {
  const uint16_t wide[] = {'w', 'i', 'd', 'e', 0};
  EXPECT_EQ(Format("%c|%hc|%lc", 'A', 'b', 'C'), "A|b|C");
  EXPECT_EQ(Format("%s|%hs|%ls", "narrow", "short", wide), "narrow|short|wide");
  EXPECT_EQ(Format("<%5s><%-5s><%.2s>", "ab", "cd", "efgh"), "<   ab><cd   ><ef>");
}

}  // namespace
