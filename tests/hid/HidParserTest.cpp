// The host's HID parsing slots on the world's descriptors: capabilities, the usages
// a report holds, and turning usages off, with each error status the module can meet.
#include <gtest/gtest.h>

#include <vector>

#include "HidPreparsed.h"
#include "SimHidDescriptors.h"
#include "SimHost.h"

using simpnp::HidCollectionKind;

namespace {

using Bytes = std::vector<uint8_t>;
using Usages = std::vector<USHORT>;

// These tests make preparsed data straight from descriptor bytes, with no device or opened handle,
// and use the host only for its parsing and freeing slots. What Make creates belongs to the
// fixture and is freed in TearDown.
class HidParser : public ::testing::Test {
 protected:
  void SetUp() override {
    host = SimHostCreate();
    ASSERT_NE(host, nullptr);
    liveBefore = SimHostLivePreparsedData();
  }
  void TearDown() override {
    // Each free has to succeed, so a test must not free an object it got from Make: the second
    // free would answer FALSE here.
    for (void* p : made) EXPECT_TRUE(host->api.pHidD_FreePreparsedData(p));
    EXPECT_EQ(SimHostLivePreparsedData(), liveBefore);
    SimHostDestroy(host);
  }

  void* Make(HidCollectionKind kind) { return Make(simpnp::HidDescriptor(kind)); }
  void* Make(const Bytes& descriptor) {
    void* p = simhid::CreatePreparsedData(descriptor.data(), descriptor.size());
    // Null is not recorded, so a test can pass a descriptor that is refused without upsetting
    // TearDown, where freeing null would fail.
    if (p != nullptr) made.push_back(p);
    return p;
  }

  SimHost* host = nullptr;
  size_t liveBefore = 0;
  std::vector<void*> made;
};

}  // namespace

TEST_F(HidParser, CapsOfEachDescriptor) {
  // inputLength counts the report id byte: the 4 of ConsumerControl is the id and three data
  // bytes, as in the report {2, 0xE9, 0x00, 0x00} further down. In rows with no button
  // capabilities firstReportId is a filler that is not compared.
  const struct {
    HidCollectionKind kind;
    USHORT usagePage, usage, inputLength, buttonCaps;
    UCHAR firstReportId;
  } cases[] = {
      {HidCollectionKind::BootKeyboard, 0x01, 0x06, 9, 2, simpnp::kBootKeyboardReportId},
      {HidCollectionKind::ConsumerControl, 0x0C, 0x01, 4, 2, simpnp::kConsumerReportId},
      {HidCollectionKind::ConsumerBitmap, 0x0C, 0x01, 4, 17, simpnp::kConsumerReportId},
      {HidCollectionKind::ConsumerValuesOnly, 0x0C, 0x01, 4, 0, 0},
      {HidCollectionKind::ConsumerLongReport, 0x0C, 0x01, 8, 2, simpnp::kConsumerReportId},
      {HidCollectionKind::Vendor, 0xFF00, 0x01, 4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(simpnp::HidCollectionName(c.kind));
    void* pp = Make(c.kind);
    ASSERT_NE(pp, nullptr);
    tHidCaps caps;
    ASSERT_EQ(host->api.pHidP_GetCaps(pp, &caps), KESTREL_HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, c.usagePage);
    EXPECT_EQ(caps.Usage, c.usage);
    EXPECT_EQ(caps.InputReportByteLength, c.inputLength);
    EXPECT_EQ(caps.NumberInputButtonCaps, c.buttonCaps);
    // One slot more than expected, so a surplus entry would show in count instead of being cut off
    // by the capacity. For ConsumerBitmap that is 18 slots, of which 17 must be used.
    std::vector<tHidButtonCaps> buttons(c.buttonCaps + 1);
    // Goes in as the capacity of the list and comes back as the number of entries written.
    USHORT count = (USHORT)buttons.size();
    HIDSTATUS status = host->api.pHidP_GetButtonCaps(KESTREL_HIDP_INPUT, buttons.data(), &count, pp);
    EXPECT_EQ(count, c.buttonCaps);
    // A collection that has only values answers with an error status, yet count is still set to 0
    // and does not keep the capacity of 1.
    if (c.buttonCaps == 0) {
      EXPECT_EQ(status, KESTREL_HIDP_STATUS_USAGE_NOT_FOUND);
    } else {
      EXPECT_EQ(status, KESTREL_HIDP_STATUS_SUCCESS);
      EXPECT_EQ(buttons[0].ReportID, c.firstReportId);
    }
  }
}

TEST_F(HidParser, ButtonCapsBeyondTheCapacityAndBadArguments) {
  void* pp = Make(HidCollectionKind::ConsumerControl);
  tHidButtonCaps one[1];
  // ConsumerControl has two button capabilities, so a list of one is too small. The first entry is
  // filled all the same and count gives the entries written, 1, not the 2 that would be needed;
  // pHidP_GetUsages differs here and gives the full number.
  USHORT count = 1;
  EXPECT_EQ(host->api.pHidP_GetButtonCaps(KESTREL_HIDP_INPUT, one, &count, pp), KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(one[0].UsagePage, 0x0C);
  EXPECT_TRUE(one[0].IsRange);
  count = 1;
  EXPECT_EQ(host->api.pHidP_GetButtonCaps(KESTREL_HIDP_FEATURE, one, &count, pp),
            KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE);
  // The address of a plain int is a non-null pointer that was never made as preparsed data; both
  // calls must answer it with a status.
  int local = 0;
  tHidCaps caps;
  EXPECT_EQ(host->api.pHidP_GetCaps(&local, &caps), KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_EQ(host->api.pHidP_GetButtonCaps(KESTREL_HIDP_INPUT, one, &count, &local),
            KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA);
}

TEST_F(HidParser, UsagesOfAReport) {
  // Count goes in as the capacity. On success it comes back as the number of usages that are on,
  // with too small a list as the number needed, and on the other errors it keeps the 8 it had.
  // Example: the bitmap report {2, 0x07, 0x00, 0x00} has three bits on; with a capacity of 2 the
  // list gets 0xE9 and 0xEA, and count becomes 3.
  const struct {
    const char* name;
    HidCollectionKind kind;
    Bytes report;
    USHORT page;
    ULONG capacity;
    HIDSTATUS status;
    Usages usages;  // as returned (the first `capacity` ones)
    ULONG count;
  } cases[] = {
      {"consumer key", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x00}, 0x0C, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0xE9}, 1},
      {"consumer key above a byte", HidCollectionKind::ConsumerControl, {2, 0x8A, 0x01, 0x40}, 0x0C, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0x18A}, 1},
      {"button entry", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x40}, 0x09, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0x40}, 1},
      {"null entries", HidCollectionKind::ConsumerControl, {2, 0, 0, 0}, 0x0C, 8, KESTREL_HIDP_STATUS_SUCCESS, {}, 0},
      {"bitmap keys in field order", HidCollectionKind::ConsumerBitmap, {2, 0x05, 0x04, 0x00}, 0x0C, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0xE9, 0xE2, 0x223}, 3},
      {"bitmap buttons", HidCollectionKind::ConsumerBitmap, {2, 0x00, 0x00, 0x81}, 0x09, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0x40, 0x47}, 2},
      {"more on than the list holds", HidCollectionKind::ConsumerBitmap, {2, 0x07, 0x00, 0x00}, 0x0C, 2,
       KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL, {0xE9, 0xEA}, 3},
      {"page without buttons", HidCollectionKind::BootKeyboard, {1, 0, 0, 0x04, 0, 0, 0, 0, 0}, 0x0C, 8,
       KESTREL_HIDP_STATUS_USAGE_NOT_FOUND, {}, 8},
      {"values are no usages", HidCollectionKind::ConsumerValuesOnly, {2, 10, 20, 30}, 0x0C, 8,
       KESTREL_HIDP_STATUS_USAGE_NOT_FOUND, {}, 8},
      {"another report id", HidCollectionKind::ConsumerControl, {1, 0xE9, 0x00, 0x00}, 0x0C, 8,
       KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID, {}, 8},
      {"report too long", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x00, 0x00}, 0x0C, 8,
       KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH, {}, 8},
      {"report too short", HidCollectionKind::ConsumerLongReport, {2, 0xE9, 0x00, 0x00}, 0x0C, 8,
       KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH, {}, 8},
      {"long report", HidCollectionKind::ConsumerLongReport, {2, 0xE9, 0, 0, 0, 0xEA, 0, 0}, 0x0C, 8,
       KESTREL_HIDP_STATUS_SUCCESS, {0xE9, 0xEA}, 2},
  };
  // A ConsumerControl report holds a two-byte consumer entry, low byte first, and then one button
  // byte: {2, 0x8A, 0x01, 0x40} gives 0x18A on page 0x0C, and its last byte belongs to page 0x09.
  // In the bitmap each bit is a usage, and they come back in bit order, not sorted: 0x05 then 0x04
  // has bits 0 and 2 of the first byte and bit 2 of the second on, giving 0xE9, 0xE2, 0x223.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* pp = Make(c.kind);
    ASSERT_NE(pp, nullptr);
    // The call takes a writable pointer, so it gets a copy; the row keeps the original for the
    // comparison at the end.
    Bytes report = c.report;
    USHORT list[8] = {};
    ULONG count = c.capacity;
    HIDSTATUS status = host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, c.page, 0, list, &count, pp,
                                                 (char*)report.data(), (ULONG)report.size());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(count, c.count);
    // Only as many entries as the row expects are compared. Rows that expect an error without
    // usages therefore check status and count alone.
    EXPECT_EQ(Usages(list, list + c.usages.size()), c.usages);
    EXPECT_EQ(report, c.report) << "the report is only read";
  }
}

// Entries that neither start nor end on a byte, between padding that is all ones:
// each entry reads exactly its own bits.
TEST_F(HidParser, UsagesOfEntriesAcrossBytes) {
  const Bytes descriptor = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,              //
                            0x75, 0x04, 0x95, 0x01, 0x81, 0x01,                          // 4 bits padding
                            0x19, 0x01, 0x2A, 0xFF, 0x03, 0x15, 0x01, 0x26, 0xFF, 0x03,  //
                            0x75, 0x0A, 0x95, 0x03, 0x81, 0x00,                          // three 10-bit entries
                            0x75, 0x06, 0x95, 0x01, 0x81, 0x01,                          // 6 bits padding
                            0xC0};
  void* pp = Make(descriptor);
  ASSERT_NE(pp, nullptr);
  const struct {
    const char* name;
    Bytes report;
    Usages usages;
  } cases[] = {
      {"entries 0xE9, 0x18A and 0x3FF", {2, 0x9F, 0x8E, 0x62, 0xFF, 0xFF}, {0xE9, 0x18A, 0x3FF}},
      {"entries 0x001, 0x200 and 0x155, padding clear", {2, 0x10, 0x00, 0x80, 0x55, 0x01}, {0x001, 0x200, 0x155}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes report = c.report;
    USHORT list[8] = {};
    ULONG count = 8;
    EXPECT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, pp, (char*)report.data(),
                                        (ULONG)report.size()),
              KESTREL_HIDP_STATUS_SUCCESS);
    EXPECT_EQ(Usages(list, list + count), c.usages);
  }
}

TEST_F(HidParser, UsagesWithBadArguments) {
  void* pp = Make(HidCollectionKind::ConsumerControl);
  // A well-formed report, so that each refusal below comes from the one bad argument. The cast is
  // needed where char is signed: 0xE9 would not fit and the braces forbid narrowing.
  char report[4] = {2, (char)0xE9, 0, 0};
  USHORT list[8];
  ULONG count = 8;
  EXPECT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_OUTPUT, 0x0C, 0, list, &count, pp, report, 4),
            KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE);
  int local = 0;
  EXPECT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, &local, report, 4),
            KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA);
  EXPECT_EQ(host->api.pHidP_UnsetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, nullptr, report, 4),
            KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA);
  // The same count went through all three refused calls, and none of them may change it.
  EXPECT_EQ(count, 8u);
}

// Preparsed data freed right after a call that used it is refused at the next,
// and data made afterwards (perhaps at the same address) is read as its own.
TEST_F(HidParser, UsagesOfFreedPreparsedDataAreRefused) {
  char report[4] = {2, (char)0xE9, 0, 0};
  USHORT list[8];
  ULONG count = 8;
  void* pp = Make(HidCollectionKind::ConsumerControl);
  ASSERT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, pp, report, 4),
            KESTREL_HIDP_STATUS_SUCCESS);
  made.clear();
  ASSERT_TRUE(host->api.pHidD_FreePreparsedData(pp));
  count = 8;
  EXPECT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, pp, report, 4),
            KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA);
  void* again = Make(HidCollectionKind::ConsumerValuesOnly);
  count = 8;
  EXPECT_EQ(host->api.pHidP_GetUsages(KESTREL_HIDP_INPUT, 0x0C, 0, list, &count, again, report, 4),
            KESTREL_HIDP_STATUS_USAGE_NOT_FOUND);
}

TEST_F(HidParser, UnsettingUsages) {
  // Usages are turned off one after another and nothing is rolled back: with {2, 0x01, 0x00, 0x00}
  // and the list 0xE9, 0xEA the first clears its bit, the second is not on, and the report stays
  // at zero with length 1 as the failing index. A usage that has a field but is not on gives
  // BUTTON_NOT_PRESSED; one without a field gives USAGE_NOT_FOUND. The wrong report length is the
  // exception among the errors: length keeps the size of the list, while the wrong report id sets
  // it to 0.
  const struct {
    const char* name;
    HidCollectionKind kind;
    Bytes report;
    USHORT page;
    Usages unset;
    HIDSTATUS status;
    Bytes after;
    ULONG length;  // unchanged on success, else the index of the usage that failed
  } cases[] = {
      {"consumer entry", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x40}, 0x0C, {0xE9},
       KESTREL_HIDP_STATUS_SUCCESS, {2, 0, 0, 0x40}, 1},
      {"button entry", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x40}, 0x09, {0x40},
       KESTREL_HIDP_STATUS_SUCCESS, {2, 0xE9, 0, 0}, 1},
      {"bitmap bit", HidCollectionKind::ConsumerBitmap, {2, 0x03, 0x00, 0x01}, 0x0C, {0xEA},
       KESTREL_HIDP_STATUS_SUCCESS, {2, 0x01, 0x00, 0x01}, 1},
      {"two bitmap bits", HidCollectionKind::ConsumerBitmap, {2, 0x03, 0x04, 0x00}, 0x0C, {0x223, 0xE9},
       KESTREL_HIDP_STATUS_SUCCESS, {2, 0x02, 0x00, 0x00}, 2},
      {"a usage that is not on", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00, 0x00}, 0x0C, {0xE2},
       KESTREL_HIDP_STATUS_BUTTON_NOT_PRESSED, {2, 0xE9, 0, 0}, 0},
      {"the second fails, the first stays off", HidCollectionKind::ConsumerBitmap, {2, 0x01, 0x00, 0x00}, 0x0C,
       {0xE9, 0xEA}, KESTREL_HIDP_STATUS_BUTTON_NOT_PRESSED, {2, 0, 0, 0}, 1},
      {"usage of no field", HidCollectionKind::ConsumerBitmap, {2, 0x01, 0x00, 0x00}, 0x0C, {0x1F},
       KESTREL_HIDP_STATUS_USAGE_NOT_FOUND, {2, 0x01, 0, 0}, 0},
      {"page of no field", HidCollectionKind::BootKeyboard, {1, 0, 0, 0x04, 0, 0, 0, 0, 0}, 0x0C, {0xE9},
       KESTREL_HIDP_STATUS_USAGE_NOT_FOUND, {1, 0, 0, 0x04, 0, 0, 0, 0, 0}, 0},
      {"another report id", HidCollectionKind::ConsumerControl, {3, 0xE9, 0x00, 0x00}, 0x0C, {0xE9},
       KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID, {3, 0xE9, 0, 0}, 0},
      {"report length", HidCollectionKind::ConsumerControl, {2, 0xE9, 0x00}, 0x0C, {0xE9},
       KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH, {2, 0xE9, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* pp = Make(c.kind);
    ASSERT_NE(pp, nullptr);
    // The report is edited in place, so the call works on a copy and the row stays as written.
    Bytes report = c.report;
    Usages unset = c.unset;
    ULONG length = (ULONG)unset.size();
    EXPECT_EQ(host->api.pHidP_UnsetUsages(KESTREL_HIDP_INPUT, c.page, 0, unset.data(), &length, pp,
                                          (char*)report.data(), (ULONG)report.size()),
              c.status);
    EXPECT_EQ(report, c.after);
    EXPECT_EQ(length, c.length);
  }
}

TEST_F(HidParser, DescriptorsItDoesNotAccept) {
  // The outcome is the same null for each row, so the name in the scoped trace is what tells which
  // descriptor was accepted by mistake.
  const struct {
    const char* name;
    Bytes descriptor;
  } cases[] = {
      {"empty", {}},
      {"truncated item", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x26, 0xFF}},
      {"no collection", {0x05, 0x0C, 0x09, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00}},
      {"not closed", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00}},
      {"closed twice", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xC0}},
      {"report size 0", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x00, 0xC0}},
      {"report id 0", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x00, 0xC0}},
      {"long item", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xFE, 0x00, 0x00, 0xC0}},
      {"second top-level collection", {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xA1, 0x01, 0xC0}},
      {"usage minimum above maximum",
       {0x05, 0x09, 0x09, 0x01, 0xA1, 0x01, 0x19, 0xF0, 0x29, 0xE7, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Make(c.descriptor), nullptr);
  }
  // A refused descriptor must not leave a counted object behind, even if parsing had already
  // begun.
  EXPECT_EQ(SimHostLivePreparsedData(), liveBefore);
}

TEST_F(HidParser, FreeingTakesOnlyLiveObjects) {
  // Made without Make, because TearDown would free a recorded pointer a second time and fail. Both
  // HidDescriptor calls stand in one expression, so even a returned temporary lives until the
  // creation is done.
  void* pp = simhid::CreatePreparsedData(simpnp::HidDescriptor(HidCollectionKind::Vendor).data(),
                                         simpnp::HidDescriptor(HidCollectionKind::Vendor).size());
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(SimHostLivePreparsedData(), liveBefore + 1);
  EXPECT_TRUE(host->api.pHidD_FreePreparsedData(pp));
  // Three pointers must be refused: one already freed, one that was never made, and null. The
  // count check in TearDown also shows that no refusal lowered the number of live objects.
  EXPECT_FALSE(host->api.pHidD_FreePreparsedData(pp));
  int local = 0;
  EXPECT_FALSE(host->api.pHidD_FreePreparsedData(&local));
  EXPECT_FALSE(host->api.pHidD_FreePreparsedData(nullptr));
}
