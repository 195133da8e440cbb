// Debugger output: captured in order, and on stderr when asked for.
#include <gtest/gtest.h>

#include <cstdlib>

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
