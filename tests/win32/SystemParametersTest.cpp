// SystemParametersInfoA for the keyboard repeat speed, and its call log.
#include <gtest/gtest.h>

#include "kwin32/testing.h"
#include "kwin32/windows.h"

namespace {

// Sets and reads the keyboard speed through SystemParametersInfoA, then checks the values, the
// error codes and the layer's log of the calls. SetUp puts the speed at 31 and empties the log
// before each test, so both start from a known state. Refused calls are logged as well.
class SystemParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kwin32::SetKeyboardSpeed(31);
    kwin32::SystemParameterCallsClear();
  }
};

TEST_F(SystemParametersTest, TheSpeedSetIsTheSpeedReadAndLargeValuesMeanTheFastest) {
  struct Case {
    UINT set;
    DWORD read;
  } cases[] = {{0, 0}, {17, 17}, {31, 31}, {32, 31}, {0xFFFFFFFF, 31}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_TRUE(SystemParametersInfoA(SPI_SETKEYBOARDSPEED, c.set, nullptr, 0));
    // 99 is not an expected speed, so a read that leaves the variable untouched fails the
    // comparison.
    DWORD speed = 99;
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, &speed, 0));
    EXPECT_EQ(speed, c.read);
  }
  std::vector<kwin32::SystemParameterCall> calls = kwin32::SystemParameterCalls();
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0].action, SPI_SETKEYBOARDSPEED);
  EXPECT_EQ(calls[1].action, SPI_GETKEYBOARDSPEED);
  // Each case logs a set and then a get. Index 7 is the get of the fourth case, so its value is
  // the speed read, 31, although 32 was set.
  EXPECT_EQ(calls[7].value, 31u);
  EXPECT_EQ(calls[0].threadId, GetCurrentThreadId());
}

TEST_F(SystemParametersTest, WhatTheLayerDoesNotServeFailsWithoutAChange) {
  SetLastError(0);
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SystemParametersInfoA(0x0016 /* SPI_SETKEYBOARDDELAY */, 1, nullptr, SPIF_SENDCHANGE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // The request below is valid in itself, so only this arranged failure refuses it. The speed
  // still being 31 shows that 3 was not stored.
  kwin32::FailNext("SystemParametersInfoA", 1, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SystemParametersInfoA(SPI_SETKEYBOARDSPEED, 3, nullptr, 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
  EXPECT_EQ(kwin32::KeyboardSpeed(), 31u);
  std::vector<kwin32::SystemParameterCall> calls = kwin32::SystemParameterCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].fWinIni, SPIF_SENDCHANGE);
  for (const kwin32::SystemParameterCall& call : calls) EXPECT_FALSE(call.result);
}

}  // namespace
