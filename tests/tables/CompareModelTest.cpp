// The compare callbacks that the host's product search calls, one row per case:
// a row, a key, and whether the row matches.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "WndKeys.h"

namespace {

// Calls the three compare callbacks directly, without a host or a product table, so a failing row
// points at the matching rule itself. Each case carries its own row and key and goes through one
// parameterized test, which compares the answer with the expected one. A second, smaller set calls
// the same callbacks with no row at all and reads the captured trace to see that the missing row
// was reported.
constexpr ULONG kKeyboard = 0x02000000;
constexpr ULONG kReceiver = 0x03000000;

// The row starts zeroed, so a field that a case does not name is 0. The cases for key 0 rest on
// this: a zero field means the row has no id, and must not count as equal to a zero key.
tProductRow Row(ULONG deviceModel, USHORT pid, ULONG modelId, ULONG subId) {
  tProductRow row{};
  row.ulDeviceModel = deviceModel;
  row.usPID = pid;
  row.ulModelID = modelId;
  row.ulSubID = subId;
  return row;
}

// The model takes the low 16 bits and the sub-model the high ones: Ps2Key(0x12, 0x05) is
// 0x00050012. A model above 0xFFFF would run into the sub-model.
constexpr ULONG Ps2Key(ULONG model, ULONG subModel) { return (subModel << 16) | model; }

struct CompareCase {
  const char* name;
  tCompareCallback compare;
  tProductRow row;
  ULONG key;
  BOOL match;
};

// The near misses matter most. Key 0x10A01 has 0x0A01 in its low 16 bits, so a callback that cut
// the key down to the width of usPID would wrongly match. For a corded PS/2 row, key 0x00050012
// needs model 0x12 and sub id 0x05 + 0x100 = 0x105.
const CompareCase kCases[] = {
    // USB product id
    {"PidEqual", WndCompareModelPID, Row(kReceiver | 1, 0x0A01, 0, 0), 0x0A01, TRUE},
    {"PidOther", WndCompareModelPID, Row(kReceiver | 1, 0x0A01, 0, 0), 0x0A02, FALSE},
    {"PidKeyAbove16Bits", WndCompareModelPID, Row(kReceiver | 1, 0x0A01, 0, 0), 0x10A01, FALSE},
    {"PidZeroMatchesNoRowWithoutId", WndCompareModelPID, Row(kKeyboard | 1, 0, 0, 0x31), 0, FALSE},
    {"PidIgnoresOtherFields", WndCompareModelPID, Row(kKeyboard | 1, 0, 0x0A01, 0x0A01), 0x0A01, FALSE},
    // cordless sub-device id
    {"SubIdEqual", WndCompareModelSubID, Row(kKeyboard | 1, 0, 0, 0x31), 0x31, TRUE},
    {"SubIdOther", WndCompareModelSubID, Row(kKeyboard | 1, 0, 0, 0x31), 0x32, FALSE},
    {"SubIdWithCordedOffset", WndCompareModelSubID, Row(kKeyboard | 1, 0, 0, 0x31), 0x131, FALSE},
    {"SubIdZeroMatchesNoRowWithoutId", WndCompareModelSubID, Row(kReceiver | 1, 0x0A01, 0, 0), 0, FALSE},
    {"SubIdIgnoresPid", WndCompareModelSubID, Row(kKeyboard | 1, 0x31, 0, 0), 0x31, FALSE},
    // PS/2 receiver rows: the model alone decides
    {"Ps2ReceiverAnySubModel", WndCompareModelPS2, Row(kReceiver | 4, 0, 0x12, 0), Ps2Key(0x12, 0x05), TRUE},
    {"Ps2ReceiverOtherSubModel", WndCompareModelPS2, Row(kReceiver | 4, 0, 0x12, 0), Ps2Key(0x12, 0x45), TRUE},
    {"Ps2ReceiverNoSubModel", WndCompareModelPS2, Row(kReceiver | 4, 0, 0x12, 0x77), Ps2Key(0x12, 0), TRUE},
    {"Ps2ReceiverOtherModel", WndCompareModelPS2, Row(kReceiver | 4, 0, 0x12, 0), Ps2Key(0x13, 0x05), FALSE},
    {"Ps2ReceiverModelInHighHalf", WndCompareModelPS2, Row(kReceiver | 4, 0, 0x12, 0), Ps2Key(0x05, 0x12), FALSE},
    {"Ps2RowWithoutModel", WndCompareModelPS2, Row(kReceiver | 1, 0x0A01, 0, 0), Ps2Key(0, 0x05), FALSE},
    // PS/2 corded keyboard rows: model, and sub-model + 0x100
    {"Ps2CordedMatch", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x105), Ps2Key(0x12, 0x05), TRUE},
    {"Ps2CordedOtherSubModel", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x105), Ps2Key(0x12, 0x06), FALSE},
    {"Ps2CordedSubModelWithoutOffset", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x105), Ps2Key(0x12, 0x105),
     FALSE},
    {"Ps2CordedRowWithoutOffset", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x05), Ps2Key(0x12, 0x05), FALSE},
    {"Ps2CordedOtherModel", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x105), Ps2Key(0x21, 0x05), FALSE},
    {"Ps2CordlessRowIsNoPs2Match", WndCompareModelPS2, Row(kKeyboard | 6, 0, 0, 0x45), Ps2Key(0x12, 0x45), FALSE},
    // the device type is byte 3 of the device model
    {"Ps2TypeInLowByteIsNoReceiver", WndCompareModelPS2, Row(0x00000003, 0, 0x12, 0), Ps2Key(0x12, 0x05), FALSE},
    {"Ps2TypeInLowByteIsNoKeyboard", WndCompareModelPS2, Row(0x00000002, 0, 0x12, 0x105), Ps2Key(0x12, 0x05), FALSE},
    {"Ps2OtherTypeWithModel", WndCompareModelPS2, Row(0x04000001, 0, 0x12, 0x105), Ps2Key(0x12, 0x05), FALSE},
    {"Ps2ReceiverRuleNotForKeyboards", WndCompareModelPS2, Row(kKeyboard | 5, 0, 0x12, 0x106), Ps2Key(0x12, 0x05),
     FALSE},
};

class CompareModel : public testing::TestWithParam<CompareCase> {};

TEST_P(CompareModel, AnswersWhetherTheRowMatches) {
  const CompareCase& c = GetParam();
  // Compared as a value, not just as true or false: a callback that answered a match with a
  // nonzero value other than TRUE would fail here.
  EXPECT_EQ(c.match, c.compare(&c.row, c.key));
}

INSTANTIATE_TEST_SUITE_P(Rows, CompareModel, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

struct NullRowCase {
  const char* name;
  tCompareCallback compare;
  ULONG key;
};

const NullRowCase kNullRowCases[] = {
    {"Pid", WndCompareModelPID, 0x0A01},
    {"SubId", WndCompareModelSubID, 0x31},
    {"Ps2", WndCompareModelPS2, Ps2Key(0x12, 0x05)},
};

class CompareModelNullRow : public testing::TestWithParam<NullRowCase> {};

TEST_P(CompareModelNullRow, IsReportedAndMatchesNothing) {
  const NullRowCase& c = GetParam();
  // The capture has to exist before the call, since it only gathers lines traced while it lives.
  testsupport::TraceCapture trace;
  EXPECT_FALSE(c.compare(nullptr, c.key));
  EXPECT_EQ(1u, trace.Count("NULL != pIdent"));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CompareModelNullRow, testing::ValuesIn(kNullRowCases),
                         [](const testing::TestParamInfo<NullRowCase>& info) { return std::string(info.param.name); });

}  // namespace
