// A trace check that fails says what came: the captured lines nearest to the text
// it looked for; one that holds, where EXPECT_FALSE wanted it not to, names the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Debug.h"
#include "TestSupport.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::TraceCapture;

class TraceCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = AtomicLoad(g_dwDebugLevel);
    AtomicStore(g_dwDebugLevel, 0xFFFFFFFFu);
    trace.Clear();
  }
  void TearDown() override { AtomicStore(g_dwDebugLevel, saved_); }

  TraceCapture trace;
  DWORD saved_ = 0;
};

TEST_F(TraceCaptureTest, AMissingLineShowsTheNearestLinesThatCame) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelOther - Something else.\n");
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelProbe - Entry.\n");
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelProbe - Exit 00000001.\n");
  ::testing::AssertionResult result = trace.Contains("KestrelProbe - Exit 00000000.");
  EXPECT_FALSE(result);
  EXPECT_THAT(result.message(), HasSubstr("no line of the trace holds \"KestrelProbe - Exit 00000000.\""));
  EXPECT_THAT(result.message(), HasSubstr("KestrelProbe - Exit 00000001.\\n"));
  EXPECT_THAT(result.message(), HasSubstr("KestrelProbe - Entry."));
}

TEST_F(TraceCaptureTest, OnlyTheNearestFewAreShownInTheOrderTheyCame) {
  for (int i = 0; i < 20; ++i) DebugTrace(DEBUG_FLAG_MODULE, "Unrelated line %d.\n", i);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelProbe - Entry.\n");
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelProbe - Exit.\n");
  std::string message = trace.Contains("KestrelProbe - Failed.").message();
  size_t entry = message.find("KestrelProbe - Entry.");
  size_t exit = message.find("KestrelProbe - Exit.");
  ASSERT_NE(entry, std::string::npos);
  ASSERT_NE(exit, std::string::npos);
  EXPECT_LT(entry, exit);
  EXPECT_LE(std::count(message.begin(), message.end(), '['), 5);
}

TEST_F(TraceCaptureTest, APresentLineIsNamedForChecksThatWantItAbsent) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelProbe - Entry.\n");
  ::testing::AssertionResult result = trace.Contains("Probe - Entry");
  EXPECT_TRUE(result);
  EXPECT_THAT(result.message(), HasSubstr("line 0 of the trace holds \"Probe - Entry\": "));
  EXPECT_THAT(result.message(), HasSubstr("KestrelProbe - Entry.\\n"));
  EXPECT_FALSE(trace.Contains("Probe - Entry", false));
  EXPECT_TRUE(trace.Contains("Probe - Exit", false));
}

TEST_F(TraceCaptureTest, AnEmptyCaptureSaysSo) {
  EXPECT_THAT(trace.Contains("anything").message(), HasSubstr("no line came"));
  EXPECT_THAT(trace.Contains("anything").message(), Not(HasSubstr("nearest")));
}

}  // namespace
