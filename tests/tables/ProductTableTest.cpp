// The simulated host's product table searched with the module's compare callbacks,
// and the table masks it hands out per device.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ProductTable.h"
#include "SimHost.h"
#include "WndKeys.h"

namespace {

// Runs the product search twice over: first straight against the table functions, then through the
// function slots of a created host. The direct tests cover which row a key finds, the order and
// end of the search, and the mask that parameter 39 gives for a device's model. That mask is
// judged by passing it on to the key translation, so the tests hold as long as the resulting keys
// do. The host test then shows that a device gets its mask only once a row has been set on it.
constexpr ULONG Ps2Key(ULONG model, ULONG subModel) { return (subModel << 16) | model; }

struct FindCase {
  const char* name;
  tCompareCallback compare;
  ULONG key;
  ULONG model;  // of the row found; 0: none
};

const FindCase kFindCases[] = {
    {"UsbReceiver", WndCompareModelPID, PRODUCT_PID_USB_RECEIVER, PRODUCT_MODEL_USB_RECEIVER},
    {"UsbCordedKeyboard", WndCompareModelPID, PRODUCT_PID_USB_CORDED_KEYBOARD, PRODUCT_MODEL_USB_CORDED_KEYBOARD},
    {"UnlistedPid", WndCompareModelPID, PRODUCT_PID_UNLISTED, 0},
    {"PidZero", WndCompareModelPID, 0, 0},
    {"CordlessKeyboardA", WndCompareModelSubID, PRODUCT_SUBID_CORDLESS_KEYBOARD_A, PRODUCT_MODEL_CORDLESS_KEYBOARD_A},
    {"CordlessKeyboardB", WndCompareModelSubID, PRODUCT_SUBID_CORDLESS_KEYBOARD_B, PRODUCT_MODEL_CORDLESS_KEYBOARD_B},
    {"Ps2CordlessKeyboard", WndCompareModelSubID, PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD,
     PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD},
    {"UnlistedSubId", WndCompareModelSubID, PRODUCT_SUBID_UNLISTED, 0},
    {"Ps2ReceiverWithItsKeyboard", WndCompareModelPS2,
     Ps2Key(PRODUCT_PS2_MODEL_RECEIVER, PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD), PRODUCT_MODEL_PS2_RECEIVER},
    {"Ps2ReceiverWithUnlistedKeyboard", WndCompareModelPS2,
     Ps2Key(PRODUCT_PS2_MODEL_RECEIVER, PRODUCT_SUBID_UNLISTED), PRODUCT_MODEL_PS2_RECEIVER},
    {"Ps2CordedKeyboard", WndCompareModelPS2,
     Ps2Key(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD),
     PRODUCT_MODEL_PS2_CORDED_KEYBOARD},
    {"Ps2CordedKeyboardOtherSubModel", WndCompareModelPS2,
     Ps2Key(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD + 1), 0},
    {"UnlistedPs2Model", WndCompareModelPS2, Ps2Key(PRODUCT_PS2_MODEL_UNLISTED, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD),
     0},
};

class ProductTableFind : public testing::TestWithParam<FindCase> {};

TEST_P(ProductTableFind, FindsTheProductOrNothing) {
  const FindCase& c = GetParam();
  // The search is given no device here, so the row found depends on the callback and the key
  // alone.
  const tProductRow* row = ProductTableFindInfo(nullptr, c.compare, c.key, 0);
  if (c.model == 0) {
    EXPECT_EQ(nullptr, row);
  } else {
    // Stops the case before the row is read, as a search that found nothing returns null.
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(c.model, row->ulDeviceModel);
  }
}

INSTANTIATE_TEST_SUITE_P(Products, ProductTableFind, testing::ValuesIn(kFindCases),
                         [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// A compare callback that accepts the row at one index and records every call.
struct Visit {
  const tProductRow* row;
  ULONG key;
};
// A compare callback receives only a row and a key, so what it should accept and what it has seen
// must live outside it. Each test resets both before it searches.
std::vector<Visit> g_visits;
const tProductRow* g_accept = nullptr;

BOOL WINAPI AcceptOne(const tProductRow* pIdent, ULONG ulKey) {
  g_visits.push_back({pIdent, ulKey});
  // With g_accept null this is false for every real row, which is how a search without a match is
  // produced.
  return pIdent == g_accept;
}

TEST(ProductTableFindInfo, ReturnsTheFirstAcceptedRowAndAsksNoFurther) {
  // With a single row, stopping at the match and running through the whole table would look the
  // same.
  ASSERT_GE(ProductTableRowCount(), 2u);
  for (ULONG accepted = 0; accepted < ProductTableRowCount(); ++accepted) {
    SCOPED_TRACE(accepted);
    g_visits.clear();
    g_accept = ProductTableRow(accepted);
    EXPECT_EQ(g_accept, ProductTableFindInfo(nullptr, AcceptOne, 0x1234, 0));
    // One call per row up to and including the accepted one: for index 2 the rows 0, 1 and 2 are
    // asked, three visits. It is an assertion because the loop below indexes g_visits up to that
    // count.
    ASSERT_EQ(accepted + 1, g_visits.size());
    for (ULONG i = 0; i <= accepted; ++i) {
      EXPECT_EQ(ProductTableRow(i), g_visits[i].row);
      EXPECT_EQ(0x1234u, g_visits[i].key);
    }
  }
}

TEST(ProductTableFindInfo, NoAcceptedRowAndNoCallbackGiveNull) {
  g_visits.clear();
  g_accept = nullptr;
  EXPECT_EQ(nullptr, ProductTableFindInfo(nullptr, AcceptOne, 1, 0));
  // A search that finds nothing must have asked about the whole table, not given up early.
  EXPECT_EQ(ProductTableRowCount(), g_visits.size());
  EXPECT_EQ(nullptr, ProductTableFindInfo(nullptr, nullptr, 1, 0));
}

// Every kind of device the module serves has a row, with the device type in byte 3
// of its model, and the models tell the rows apart.
TEST(ProductTableRows, EveryKindOfDeviceOnceWithItsType) {
  struct Kind {
    ULONG model;
    ULONG type;
  };
  const Kind kinds[] = {
      {PRODUCT_MODEL_USB_RECEIVER, QD_DEVICETYPE_RECEIVER},
      {PRODUCT_MODEL_USB_CORDED_KEYBOARD, QD_DEVICETYPE_KEYBOARD},
      {PRODUCT_MODEL_CORDLESS_KEYBOARD_A, QD_DEVICETYPE_KEYBOARD},
      {PRODUCT_MODEL_CORDLESS_KEYBOARD_B, QD_DEVICETYPE_KEYBOARD},
      {PRODUCT_MODEL_PS2_RECEIVER, QD_DEVICETYPE_RECEIVER},
      {PRODUCT_MODEL_PS2_CORDED_KEYBOARD, QD_DEVICETYPE_KEYBOARD},
      {PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD, QD_DEVICETYPE_KEYBOARD},
  };
  std::set<ULONG> models;
  for (ULONG i = 0; i < ProductTableRowCount(); ++i) models.insert(ProductTableRow(i)->ulDeviceModel);
  // The set drops duplicates, so the sizes agree only when no two rows share a model.
  EXPECT_EQ(ProductTableRowCount(), models.size());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.model);
    const tProductRow* row = ProductTableFindModel(kind.model);
    ASSERT_NE(nullptr, row);
    // The shift leaves byte 3 alone: a model of 0x02FFFFFF would give type 2.
    EXPECT_EQ(kind.type, row->ulDeviceModel >> 24);
    EXPECT_STRNE("", ProductTableName(row));
  }
  // The row count is one past the last index, and asking for it must give null rather than a row.
  EXPECT_EQ(nullptr, ProductTableRow(ProductTableRowCount()));
  // A row that is not part of the table, though of the right type, has neither a name nor a mask.
  tProductRow foreign{};
  EXPECT_STREQ("", ProductTableName(&foreign));
  EXPECT_EQ(0u, ProductTableKeyTableMask(&foreign));
}

// Only the model is filled in, as the mask lookup is tested by model; the rest of the device stays
// zeroed.
std::unique_ptr<tDevice> DeviceOfModel(ULONG model) {
  auto device = std::make_unique<tDevice>();
  device->Model = model;
  return device;
}

// Parameter 39 is the device's own table mask: what matters is what it does to the
// device's keys.
struct MaskCase {
  const char* name;
  ULONG model;
  ULONG parameter;
  ULONG keyCode;
  ULONG forwardCode;  // WndKeyCodeToScanCode with the mask the host gives
};

// A forward code of 0 means the mask selects no table that holds the key. Cordless models A and B
// differ in this way: 0x00090070 gives nothing on A and 0x20000060 on B, while Volume Up works on
// both. The last three rows expect no translation for a receiver, for a model without a row and
// for a parameter other than 39.
const MaskCase kMaskCases[] = {
    {"UsbCordedVolumeUp", PRODUCT_MODEL_USB_CORDED_KEYBOARD, 39, 0x010C00E9, 0xC0000030},
    {"CordlessAVolumeUp", PRODUCT_MODEL_CORDLESS_KEYBOARD_A, 39, 0x010C00E9, 0xC0000030},
    {"CordlessBVolumeUp", PRODUCT_MODEL_CORDLESS_KEYBOARD_B, 39, 0x010C00E9, 0xC0000030},
    {"Ps2CordedVolumeUp", PRODUCT_MODEL_PS2_CORDED_KEYBOARD, 39, 0x010C00E9, 0xC0000030},
    {"Ps2CordlessVolumeUp", PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD, 39, 0x010C00E9, 0xC0000030},
    {"CordlessAHasNoKeypadKeys", PRODUCT_MODEL_CORDLESS_KEYBOARD_A, 39, 0x00090070, 0},
    {"CordlessBKeypadKeys", PRODUCT_MODEL_CORDLESS_KEYBOARD_B, 39, 0x00090070, 0x20000060},
    {"UsbCordedKeypadSign", PRODUCT_MODEL_USB_CORDED_KEYBOARD, 39, 0x000700B6, 0x10000028},
    {"ReceiverSelectsNothing", PRODUCT_MODEL_USB_RECEIVER, 39, 0x010C00E9, 0},
    {"UnknownModel", 0x02FFFFFF, 39, 0x010C00E9, 0},
    {"OtherParameter", PRODUCT_MODEL_USB_CORDED_KEYBOARD, 38, 0x010C00E9, 0},
};

class ProductTableMask : public testing::TestWithParam<MaskCase> {};

TEST_P(ProductTableMask, SelectsTheDevicesTables) {
  const MaskCase& c = GetParam();
  auto device = DeviceOfModel(c.model);
  // The mask is not compared itself, so a table may gain or lose bits as long as the listed keys
  // still translate as expected.
  ULONG mask = ProductTableGetParameter(device.get(), c.parameter, 0);
  EXPECT_EQ(c.forwardCode, WndKeyCodeToScanCode(device.get(), c.keyCode, mask));
}

INSTANTIATE_TEST_SUITE_P(Devices, ProductTableMask, testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

TEST(ProductTableGetParameter, NoDeviceGivesNoTables) {
  EXPECT_EQ(0u, ProductTableGetParameter(nullptr, 39, 0));
}

// The PS/2 keyboards also take their scan codes through the page-9 and function-key
// tables: E0 F1 is Help, E0 5A the F-Lock key.
TEST(ProductTableGetParameter, Ps2CordedKeyboardTranslatesItsScanCodes) {
  auto device = DeviceOfModel(PRODUCT_MODEL_PS2_CORDED_KEYBOARD);
  ULONG mask = ProductTableGetParameter(device.get(), 39, 0);
  EXPECT_EQ(0x000C0095u, WndScanCodeToKeyCode(device.get(), 0xC000003B, mask));
  EXPECT_EQ(0x00090040u, WndScanCodeToKeyCode(device.get(), 0xC000005A, mask));
}

// Through a running host: the slots are installed, the device's model comes from
// the row DeviceSetInfo was given, and both calls are recorded.
class ProductTableSlots : public testing::Test {
 protected:
  void SetUp() override {
    SimHostConfig config;
    config.bStartWorkItems = FALSE;
    host = SimHostCreate(&config);
    ASSERT_NE(nullptr, host);
  }
  void TearDown() override { SimHostDestroy(host); }
  SimHost* host = nullptr;
};

TEST_F(ProductTableSlots, FindInfoAndTableMaskOfADevice) {
  tDevMgrApi& api = host->api;
  ASSERT_NE(nullptr, api.DeviceFindInfo);
  ASSERT_NE(nullptr, api.DeviceGetParameter);
  tDevice* keyboard = api.DeviceCreate(0x10, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
  ASSERT_NE(nullptr, keyboard);

  const tProductRow* row = api.DeviceFindInfo(keyboard, WndCompareModelSubID, PRODUCT_SUBID_CORDLESS_KEYBOARD_B, 0);
  // Compares addresses: the slot must hand out the table's own row, not a copy of it.
  ASSERT_EQ(ProductTableFindModel(PRODUCT_MODEL_CORDLESS_KEYBOARD_B), row);
  EXPECT_EQ(nullptr, api.DeviceFindInfo(nullptr, WndCompareModelPID, PRODUCT_PID_UNLISTED, 0));
  // No row has been set on the keyboard yet, so its mask selects no tables. Finding a row does not
  // change that; only DeviceSetInfo below does.
  EXPECT_EQ(0u, WndKeyCodeToScanCode(keyboard, 0x00090070, api.DeviceGetParameter(keyboard, 39, 0)));
  api.DeviceSetInfo(keyboard, row);
  EXPECT_EQ(0x20000060u, WndKeyCodeToScanCode(keyboard, 0x00090070, api.DeviceGetParameter(keyboard, 39, 0)));

  std::vector<SimCall> finds = SimHostCallsOf(host, "DeviceFindInfo");
  ASSERT_EQ(2u, finds.size());
  // The record keeps the device as its DUID, the key as the third argument and the returned row as
  // an integer made from its address.
  EXPECT_EQ(keyboard->DUID, finds[0].args[0]);
  EXPECT_EQ(PRODUCT_SUBID_CORDLESS_KEYBOARD_B, finds[0].args[2]);
  EXPECT_EQ((ULONGLONG)(ULONG_PTR)row, finds[0].result);
  // The second search was the one for the unlisted product id, recorded with a result of 0.
  EXPECT_EQ(0u, finds[1].result);
  std::vector<SimCall> parameters = SimHostCallsOf(host, "DeviceGetParameter");
  ASSERT_EQ(2u, parameters.size());
  // Index 1 is the call made after DeviceSetInfo; index 0 is the earlier one, from when the
  // keyboard had no row.
  EXPECT_EQ(39u, parameters[1].args[1]);
  EXPECT_EQ(ProductTableKeyTableMask(row), parameters[1].result);
  // Released last, because the keyboard is still read in the checks above.
  SimHostReleaseRemoveLock(host, UMD_KESTREL, keyboard);
}

}  // namespace
