// The frame's operations that the device paths reach are handed down at init; a
// path that finds one not handed down skips the call and says so.
#include <gtest/gtest.h>

#include "Kestrel.h"
#include "KestrelCore.h"
#include "TestSupport.h"

namespace {

using testsupport::TraceCapture;

class UpcallsTest : public ::testing::Test {
 protected:
  void TearDown() override { KestrelHandDownUpcalls(); }
  TraceCapture trace;
};

TEST_F(UpcallsTest, InitHandsTheFramesOperationsDown) {
  KestrelSetUpcalls(nullptr);
  KestrelHandDownUpcalls();
  EXPECT_EQ(KestrelReceiverStatusCallback(), &KestrelReceiverStatusChangeCallback);
}

TEST_F(UpcallsTest, AnOperationNotHandedDownIsSkippedWithATrace) {
  KestrelSetUpcalls(nullptr);
  trace.Clear();
  EXPECT_EQ(KestrelReceiverStatusCallback(), nullptr);
  EXPECT_TRUE(trace.Contains("KestrelReceiverStatusCallback - Not set.\n"));
  EXPECT_FALSE(KestrelQueueGetCryptoKey(0x1234));
  EXPECT_TRUE(trace.Contains("KestrelQueueGetCryptoKey - Not set.\n"));
}

}  // namespace
