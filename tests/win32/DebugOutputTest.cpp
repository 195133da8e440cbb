// Debugger output: captured in order, and on stderr when asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LayerTestUtil.h"

// Checks the capture of debugger strings through DebugOutputClear and DebugOutputLines, and their
// optional copy to stderr. The first test empties the capture before it starts and again at the
// end; the second drives the KWIN32_DEBUG_STDERR variable and removes it when done.
TEST(DebugOutput, StringsAreCapturedInOrder) {
  kwin32::DebugOutputClear();
  OutputDebugStringA("first\n");
  OutputDebugStringA(nullptr);  // ignored, not a crash
  OutputDebugStringA("second");
  std::vector<std::string> lines = kwin32::DebugOutputLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first\n");
  EXPECT_EQ(lines[1], "second");
  kwin32::DebugOutputClear();
  EXPECT_TRUE(kwin32::DebugOutputLines().empty());
}

// A long run keeps the newest strings, in order; those let go of are dropped from
// the front of the buffer once they are as many as the kept ones.
TEST(DebugOutput, KeepsTheNewestStringsOnly) {
  constexpr size_t kKept = kwin32::kDebugStringsKept;
  for (size_t written : {kKept + 1, 2 * kKept + 3}) {
    kwin32::DebugOutputClear();
    for (size_t i = 0; i < written; ++i) OutputDebugStringA(std::to_string(i).c_str());
    std::vector<std::string> lines = kwin32::DebugOutputLines();
    ASSERT_EQ(lines.size(), kKept) << written;
    for (size_t i = 0; i < kKept; i += kKept / 8) EXPECT_EQ(lines[i], std::to_string(written - kKept + i)) << written;
    EXPECT_EQ(lines.back(), std::to_string(written - 1)) << written;
  }
  kwin32::DebugOutputClear();
  OutputDebugStringA("after a clear");
  EXPECT_EQ(kwin32::DebugOutputLines(), std::vector<std::string>{"after a clear"});
  kwin32::DebugOutputClear();
}

TEST(DebugOutput, GoesToStderrOnlyWhenTheVariableIsOne) {
  struct Case {
    const char* value;
    bool shown;
  } cases[] = {{nullptr, false}, {"0", false}, {"1", true}};
  // The variable changes between rounds of one process, so a value remembered from the first call
  // would fail the last round.
  for (const Case& c : cases) {
    if (c.value)
      setenv("KWIN32_DEBUG_STDERR", c.value, 1);
    else
      unsetenv("KWIN32_DEBUG_STDERR");
    testing::internal::CaptureStderr();
    OutputDebugStringA("to the debugger\n");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("to the debugger") != std::string::npos, c.shown) << (c.value ? c.value : "unset");
  }
  unsetenv("KWIN32_DEBUG_STDERR");
}
