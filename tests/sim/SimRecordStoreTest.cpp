// How the recorder keeps calls: a reused ring of raw records that grows when full,
// so records stay in order and an end still finds its call across a wrap and a
// growth; texts made from a record's values appear when it is read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SimRecorder.h"

namespace {

std::string DetailFromData(const SimCall& call) {
  return std::string(call.data.begin(), call.data.end()) + (call.bDone ? " (ended)" : " (running)");
}

TEST(SimRecordStore, KeepsOrderAndEndsAcrossWrapsAndGrowth) {
  SimRecorder recorder;
  // Fill, drop most (the ring's front moves on), then add enough to wrap and grow.
  for (int i = 0; i < 60; ++i) SimRecordEnd(&recorder, SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceGet", {}), 0);
  ULONG running = SimRecordBegin(&recorder, SIM_CALL_TO_MODULE, "KestrelControl", {7, 8});  // 61
  SimRecordDropBefore(&recorder, 61);
  for (int i = 0; i < 200; ++i) SimRecordBegin(&recorder, SIM_CALL_NOTE, "trace", {(ULONGLONG)i}, "line");
  SimRecordEnd(&recorder, running, 5);
  std::vector<SimCall> calls = SimRecordSince(&recorder, 0);
  ASSERT_EQ(calls.size(), 201u);
  for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].ulSequence, 61u + i);
  EXPECT_EQ(calls[0].operation, "KestrelControl");
  EXPECT_TRUE(calls[0].bDone);
  EXPECT_EQ(calls[0].result, 5u);
  ASSERT_EQ(calls[0].ulArgCount, 2u);
  EXPECT_EQ(calls[0].args[1], 8u);
  EXPECT_EQ(calls[200].operation, "trace");
  EXPECT_EQ(calls[200].args[0], 199u);
  EXPECT_EQ(calls[200].detail, "line");
  // A reused slot shows nothing of the record it held before.
  SimRecordClear(&recorder);
  ULONG fresh = SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceShow", {});
  calls = SimRecordSince(&recorder, fresh);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ulArgCount, 0u);
  EXPECT_FALSE(calls[0].bDone);
  EXPECT_TRUE(calls[0].detail.empty());
  EXPECT_TRUE(calls[0].data.empty());
}

TEST(SimRecordStore, OperationNamesOutliveTheCallersBuffer) {
  SimRecorder recorder;
  char name[16];
  strcpy(name, "DeviceCreate");
  SimRecordBegin(&recorder, SIM_CALL_TO_HOST, name, {});
  strcpy(name, "DeviceRemove");
  SimRecordBegin(&recorder, SIM_CALL_TO_HOST, name, {});
  std::vector<SimCall> calls = SimRecordSnapshot(&recorder);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "DeviceCreate");
  EXPECT_EQ(calls[1].operation, "DeviceRemove");
}

TEST(SimRecordStore, AFormatterMakesTheDetailWhenTheRecordIsRead) {
  SimRecorder recorder;
  ULONG seq = SimRecordBegin(&recorder, SIM_CALL_TO_HOST, "DeviceControl", {});
  SimRecordData(&recorder, seq, "key", 3);
  SimRecordDetailFormatter(&recorder, seq, &DetailFromData);
  EXPECT_EQ(SimRecordSnapshot(&recorder)[0].detail, "key (running)");
  SimRecordEnd(&recorder, seq, 0);
  EXPECT_EQ(SimRecordSnapshot(&recorder)[0].detail, "key (ended)");
  EXPECT_NE(SimRecordFormatTimeline(&recorder).find("key (ended)"), std::string::npos);
}

}  // namespace
