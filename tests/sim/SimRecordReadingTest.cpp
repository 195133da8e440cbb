// The call record read as a run goes: a reader asks for what came since a
// sequence, and records before a point are dropped once they have ended, never a
// call still running (its end must still find it) nor anything after it.
#include <gtest/gtest.h>

#include "SimRecorder.h"

namespace {

std::vector<ULONG> Sequences(const std::vector<SimCall>& calls) {
  std::vector<ULONG> out;
  for (const SimCall& call : calls) out.push_back(call.ulSequence);
  return out;
}

TEST(SimRecordReading, ReadsSinceASequence) {
  SimRecorder recorder;
  for (int i = 0; i < 5; ++i) SimRecordEnd(&recorder, SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceGet", {}), 0);
  EXPECT_EQ(Sequences(SimRecordSince(&recorder, 4)), (std::vector<ULONG>{4, 5}));
  EXPECT_EQ(Sequences(SimRecordSince(&recorder, 0)).size(), 5u);
  EXPECT_TRUE(SimRecordSince(&recorder, 6).empty());
}

TEST(SimRecordReading, DropsWhatEndedBeforeAPointButNeverACallStillRunning) {
  SimRecorder recorder;
  SimRecordEnd(&recorder, SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceGet", {}), 0);  // 1
  SimRecordBegin(&recorder, SIM_CALL_NOTE, "trace", {}, "a line");                           // 2, a note ends as it begins
  ULONG running = SimRecordBegin(&recorder, SIM_CALL_TO_MODULE, "KestrelControl", {6});      // 3
  SimRecordEnd(&recorder, SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceShow", {}), 0);  // 4
  SimRecordDropBefore(&recorder, 5);
  EXPECT_EQ(Sequences(SimRecordSince(&recorder, 0)), (std::vector<ULONG>{3, 4}));
  // Its end still finds it, and once it has ended it goes too.
  SimRecordEnd(&recorder, running, 1);
  std::vector<SimCall> kept = SimRecordSince(&recorder, 3);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].bDone);
  EXPECT_EQ(kept[0].result, 1u);
  SimRecordDropBefore(&recorder, 4);
  EXPECT_EQ(Sequences(SimRecordSince(&recorder, 0)), (std::vector<ULONG>{4}));
  // New records keep counting on from where the sequence was.
  EXPECT_EQ(SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceGet", {}), 5u);
}

}  // namespace
