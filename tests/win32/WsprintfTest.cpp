// wsprintfA on the layer where the platform's documentation and Wine part ways:
// the layer follows the documentation (h takes 16 bits, a zero character of a
// sized %c is left out). The rest is checked on both in tests/behaviour.
#include <gtest/gtest.h>

#include <string>

#include "kwin32/windows.h"

namespace {

TEST(Wsprintf, ShortFieldsTakeSixteenBits) {
  char buffer[64];
  EXPECT_EQ(wsprintfA(buffer, "%hd|%hd|%hu", 0x12345, 0xFFFF, 0x1FFFF), 13);
  EXPECT_STREQ(buffer, "9029|-1|65535");
}

TEST(Wsprintf, SizedZeroCharacterIsLeftOut) {
  char buffer[64];
  EXPECT_EQ(wsprintfA(buffer, "<%hc%lc%c>", 0, 0, 'z'), 3);
  EXPECT_STREQ(buffer, "<z>");
}

TEST(Wsprintf, LimitHoldsForLongFields) {
  char buffer[WSPRINTF_LIMIT + 1];
  std::string text(2000, 'q');
  EXPECT_EQ(wsprintfA(buffer, "%2000d", 1), WSPRINTF_LIMIT);
  EXPECT_EQ(wsprintfA(buffer, "ab%s", text.c_str()), WSPRINTF_LIMIT);
  EXPECT_EQ(buffer[WSPRINTF_LIMIT], '\0');
  EXPECT_EQ(buffer[0], 'a');
}

}  // namespace
