// The tick count and the time scale.
#include <gtest/gtest.h>

#include "LayerTestUtil.h"
#include "Objects.h"

using namespace layertest;

TEST(Time, TickCountIs32BitAndWraps) {
  kwin32::SetTickOffset(0);
  DWORD now = GetTickCount();
  // 20 s of the module's time before the wrap, then a sleep twice as long.
  kwin32::SetTickOffset(DWORD(0xFFFFFFFFu - 20000u) - now);
  DWORD before = GetTickCount();
  Sleep(40000);
  DWORD after = GetTickCount();
  kwin32::SetTickOffset(0);
  EXPECT_GE(before, 0xFFFF0000u);
  EXPECT_LT(after, before);                  // wrapped past zero
  EXPECT_GE(DWORD(after - before), 40000u);  // and unsigned differences still work
}

TEST(Time, OneScaleShortensSleepAndWaitsAndTheTickAgrees) {
  // Unscaled, these limits would take far longer than the test is allowed to run.
  ScopedTimeScale scale(0.00001);
  const DWORD longWait = 10u * 60u * 60u * 1000u;  // ten hours
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  Sleep(longWait);
  DWORD afterSleep = GetTickCount();
  EXPECT_GE(DWORD(afterSleep - start), longWait);
  EXPECT_EQ(WaitForSingleObject(event, longWait), WAIT_TIMEOUT);
  EXPECT_GE(DWORD(GetTickCount() - afterSleep), longWait);
  CloseHandle(event);
}

TEST(Time, InfiniteStaysInfiniteUnderAnyScale) {
  ScopedTimeScale scale(0.000000001);
  EXPECT_EQ(kw::ScaleMs(INFINITE), INFINITE);
  // A finite limit never turns into "no wait" or into infinity.
  EXPECT_EQ(kw::ScaleMs(1), 1u);
  EXPECT_EQ(kw::ScaleMs(0), 0u);
}

TEST(Time, LocalTimeIsADate) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  EXPECT_GE(now.wYear, 2020);
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_GE(now.wDay, 1);
  EXPECT_LE(now.wHour, 23);
  GetLocalTime(nullptr);  // refused quietly
}
