// Key reports of a USB keyboard: consumer-control reports through the host's HID
// parser into key slots, key events and system input; the sleep key, the roller,
// the key map and the F-Lock key; the limits of the slots and of the key list.
#include <gtest/gtest.h>

#include <optional>

#include "HIDKbd.h"
#include "KeyboardWorld.h"
#include "ScopedTableMask.h"
#include "kwin32/testing.h"

namespace {

using namespace usbtest;
using simpnp::HidCollectionKind;

struct Report {
  BYTE id, data0, data1, data2;
};
constexpr BYTE kConsumer = 3;

class HIDKbdKeyReportTest : public KeyboardWorld {
 protected:
  void SetUp() override {
    KeyboardWorld::SetUp();
    ASSERT_NE(StartKeyboard(), nullptr);
    ASSERT_NE(KSTRDEVINFO(keyboard)->pPreparsedData, nullptr);
  }
  void PushAll(const std::vector<Report>& reports) {
    for (const Report& r : reports) Push(r.id, r.data0, r.data1, r.data2);
  }
  // The dispatcher on the test's thread, as the thread calls it.
  void Dispatch(BYTE id, BYTE data0, BYTE data1 = 0, BYTE data2 = 0) {
    tKeyReport report = {KBDFLT_KEY_REPORT_SIZE, id, {data0, data1, data2}};
    HIDKbdDispatchQccfltrEvent(keyboard, &report);
  }
};

// The standard collection holds one consumer usage (data 0-1) and one button (data 2).
TEST_F(HIDKbdKeyReportTest, ConsumerReportsBecomeKeyEventsAndReachTheSystemWhenNotConsumed) {
  struct Row {
    const char* name;
    std::vector<Report> reports;
    std::vector<QDSTATUS> answers;  // the client's, one per event; then "not consumed"
    std::vector<ULONG> events;
    std::vector<std::string> inputs;
  } rows[] = {
      {"pressed and released",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {kVolumeUpDown, kVolumeUpUp}},
      {"consumed",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {QD_SUCCESS, QD_SUCCESS},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {}},
      {"held over two reports",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {kVolumeUpDown, kVolumeUpUp}},
      {"two keys, then one of them",
       {{kConsumer, 0xE9, 0, 0x07}, {kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {QD_MORE_PROCESSING_REQUIRED, QD_SUCCESS, QD_SUCCESS},
       {kVolumeUp | kDown, 0x090007 | kDown, 0x090007 | kUp, kVolumeUp | kUp},
       {kVolumeUpDown, kVolumeUpUp}},
      // The release follows the press to the system, whatever the client answers to it.
      {"press consumed, release not",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {QD_SUCCESS},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {}},
      {"press not consumed, release consumed",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {QD_MORE_PROCESSING_REQUIRED, QD_SUCCESS},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {kVolumeUpDown, kVolumeUpUp}},
      // Only "not consumed" lets a USB key go on; an error keeps it.
      {"client error",
       {{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}},
       {QD_CLIENT_UNLOADED},
       {kVolumeUp | kDown, kVolumeUp | kUp},
       {}},
      {"usage 0x1F", {{kConsumer, 0x1F, 0, 0}, {kConsumer, 0, 0, 0}}, {}, {}, {}},
  };
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    simhost::ClientReceived(pClient);
    size_t eventsBefore = EventData(pClient).size();
    SimHostClearSystemInputs(host);
    for (QDSTATUS answer : row.answers) simhost::ClientQueueAnswer(pClient, answer);
    PushAll(row.reports);
    std::vector<ULONG> events = EventData(pClient);
    EXPECT_EQ(std::vector<ULONG>(events.begin() + (long)eventsBefore, events.end()), row.events);
    EXPECT_EQ(Inputs(), row.inputs);
    for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
  }
  EXPECT_TRUE(trace.Contains("HIDKbdDispatchQccfltrEvent - Usage CC 0x1F DISCARDED.\n"));
  EXPECT_TRUE(trace.Contains("HIDKbdDispatchQccfltrEvent - Id 3. Key 0x700E9.\n"));
  EXPECT_TRUE(trace.Contains("HIDKbdDispatchQccfltrEvent - (5) 02 E9 00 07.\n"));
}

// The host changes the keyboard's tables while a key is held: the release takes
// back what the press sent to the system, and nothing that it did not send.
TEST_F(HIDKbdKeyReportTest, AReleaseUndoesItsPressWhateverTheTablesAreByThen) {
  struct Row {
    const char* name;
    ULONG maskAtPress, maskAtRelease;
    std::vector<std::string> inputs;
  } rows[] = {
      {"tables taken away", 0x01, 0x00, {kVolumeUpDown, kVolumeUpUp}},
      {"tables given", 0x00, 0x01, {}},
      {"tables kept", 0x01, 0x01, {kVolumeUpDown, kVolumeUpUp}},
  };
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  testsupport::ScopedTableMask tableMask(host->api);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t eventsBefore = EventData(pClient).size();
    SimHostClearSystemInputs(host);
    tableMask.Set(row.maskAtPress);
    Push(kConsumer, 0xE9);
    tableMask.Set(row.maskAtRelease);
    Push(kConsumer, 0);
    std::vector<ULONG> events = EventData(pClient);
    EXPECT_EQ(std::vector<ULONG>(events.begin() + (long)eventsBefore, events.end()),
              (std::vector<ULONG>{kVolumeUp | kDown, kVolumeUp | kUp}));
    EXPECT_EQ(Inputs(), row.inputs);
  }
}

TEST_F(HIDKbdKeyReportTest, AKeyWithoutRegistrationGoesStraightToTheSystem) {
  Register(QD_EVENT_KEYBOARD_WHEEL);
  PushAll({{kConsumer, 0xE9, 0, 0}, {kConsumer, 0, 0, 0}});
  EXPECT_EQ(Inputs(), (std::vector<std::string>{kVolumeUpDown, kVolumeUpUp}));
}

TEST_F(HIDKbdKeyReportTest, SleepKeyRollerAndKeyMapReports) {
  struct Row {
    const char* name;
    Report report;
    std::vector<ULONG> events;
    std::vector<std::string> inputs;
    ULONG keyMap;
    const char* assertion;
  } rows[] = {
      {"sleep pressed", {2, 1, 0, 0}, {0x1010082}, {}, 0, nullptr},
      {"sleep released", {2, 0, 0, 0}, {0x2010082}, {}, 0, nullptr},
      {"sleep, unknown value", {2, 7, 0, 0}, {}, {}, 0, "ASSERT> HIDKbdSleepKey"},
      {"roller one back", {4, 0xFF, 0, 0}, {}, {"wheel data -120 flags 800"}, 0, nullptr},
      {"roller three on", {4, 3, 0, 0}, {}, {"wheel data 360 flags 800"}, 0, nullptr},
      {"key map, Volume Up", {1, 0x02, 0, 0}, {}, {}, 0x2, nullptr},
      {"key map, bit without a key", {1, 0x02, 0x10, 0}, {}, {}, 0x1002, "KEYMAP_2_SCAN_Table[ i ] != 0"},
      {"key map, all up", {1, 0, 0, 0}, {}, {}, 0, "KEYMAP_2_SCAN_Table[ i ] != 0"},
      {"unknown id", {9, 0xE9, 0, 0}, {}, {}, 0, nullptr},
  };
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t eventsBefore = EventData(pClient).size();
    SimHostClearSystemInputs(host);
    trace.Clear();
    Push(row.report.id, row.report.data0, row.report.data1, row.report.data2);
    std::vector<ULONG> events = EventData(pClient);
    EXPECT_EQ(std::vector<ULONG>(events.begin() + (long)eventsBefore, events.end()), row.events);
    EXPECT_EQ(Inputs(), row.inputs);
    EXPECT_EQ(KSTRDEVINFO(keyboard)->ulKeyMap, row.keyMap);
    if (row.assertion != nullptr)
      EXPECT_TRUE(trace.Contains(row.assertion));
    else
      EXPECT_FALSE(trace.Contains("ASSERT>"));
  }
}

TEST_F(HIDKbdKeyReportTest, TheFLockKeyOfACordedKeyboardAnnouncesTheToggledState) {
  struct Row {
    const char* name;
    ULONGLONG parent;
    ULONG systemState;
    std::vector<ULONG> status;
  } rows[] = {
      {"corded, F-Lock off", ~0ull, 0, {0x00010201}},
      {"corded, F-Lock on", ~0ull, 1, {0x00000201}},
      {"a receiver's keyboard", 0x5, 0, {}},
  };
  simhost::SimClient* pKeys = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  simhost::SimClient* pStatus = Register(QD_EVENT_KEYBOARD_STATUS, QD_SUCCESS);
  ULONGLONG parent = keyboard->ParentDUID;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t keysBefore = EventData(pKeys).size();
    size_t statusBefore = EventData(pStatus).size();
    keyboard->ParentDUID = row.parent;
    host->pDeviceArea->ulFLockState = row.systemState;
    PushAll({{kConsumer, 0, 0, 0x40}, {kConsumer, 0, 0, 0}});
    std::vector<ULONG> keys = EventData(pKeys);
    std::vector<ULONG> status = EventData(pStatus);
    EXPECT_EQ(std::vector<ULONG>(keys.begin() + (long)keysBefore, keys.end()),
              (std::vector<ULONG>{kFLock | kDown, kFLock | kUp}));
    EXPECT_EQ(std::vector<ULONG>(status.begin() + (long)statusBefore, status.end()), row.status);
    EXPECT_EQ(host->pDeviceArea->ulFLockState, row.systemState) << "the host changes the state, not the module";
  }
  keyboard->ParentDUID = parent;
}

// Sixteen keys held: a seventeenth finds no slot and produces no event, while the
// sixteen not in the report come up.
TEST_F(HIDKbdKeyReportTest, TheSeventeenthKeyFindsNoSlot) {
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) KSTRDEVINFO(keyboard)->ulKeySlot[s] = 0x0C0100 + s;
  trace.Clear();
  Dispatch(kConsumer, 0xE9);
  EXPECT_TRUE(trace.Contains("bSlotFound"));
  std::vector<ULONG> events = EventData(pClient);
  ASSERT_EQ(events.size(), KESTREL_KEY_SLOTS);
  for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s) EXPECT_EQ(events[s], (0x0C0100 + s) | kUp);
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
}

TEST_F(HIDKbdKeyReportTest, APressedFLockIsReleasedWithTheOtherKeysOfItsReport) {
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  Dispatch(kConsumer, 0xE2, 0, 0x40);
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kMute | kDown, kFLock | kDown}));
  EXPECT_EQ(KSTRDEVINFO(keyboard)->ulKeySlot[0], kMute);
  EXPECT_EQ(KSTRDEVINFO(keyboard)->ulKeySlot[1], kFLock);
}

TEST_F(HIDKbdKeyReportTest, PerReportNothingIsAllocated) {
  Register(QD_EVENT_KEYBOARD_KEY);
  Push(kConsumer, 0xE9);  // the first report may set up what the layer keeps
  Push(kConsumer, 0);
  size_t before = kwin32::HeapAllocationCount();
  for (int i = 0; i < 200; ++i) {
    Dispatch(kConsumer, 0xE9, 0, 0x40);
    Dispatch(kConsumer, 0);
    Dispatch(4, 0xFF);
    Dispatch(1, 0x02);
  }
  EXPECT_EQ(kwin32::HeapAllocationCount(), before);
  // Volume Up down and up and the roller; F-Lock forwards nothing.
  EXPECT_EQ(SimHostSystemInputs(host).size(), 2u + 200 * 3);
}

class HIDKbdCollectionKindsTest : public KeyboardWorld {};

// Sixteen consumer bits and eight buttons: a report may hold more keys than the
// list takes; the excess is dropped with an error line and counts as not held.
TEST_F(HIDKbdCollectionKindsTest, AtMostEightKeysAreTakenFromOneReport) {
  ASSERT_NE(StartKeyboard({HidCollectionKind::ConsumerBitmap}), nullptr);
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  trace.Clear();
  Push(kConsumer, 0x1F, 0x00, 0x1F);  // five consumer keys, buttons 0x40-0x44
  std::vector<ULONG> events = EventData(pClient);
  ASSERT_EQ(events.size(), 8u);
  for (ULONG e : events) EXPECT_EQ(e & 0xFF000000u, kDown);
  EXPECT_EQ(trace.Count("Key list full"), 2u);
  ULONG held = 0;
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) held += slot != 0;
  EXPECT_EQ(held, 8u);
  // More usages of one page than the list holds: the parser says so, and the page
  // counts as holding none.
  Push(kConsumer, 0xFF, 0xFF, 0x00);
  EXPECT_TRUE(trace.Contains("HIDKbdDispatchQccfltrEvent - GetUsage( COMSUMER ) Failed C0110007.\n"));
  Push(kConsumer, 0, 0, 0);
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
}

// A collection whose input reports are longer than the key report: the parser gets
// a buffer of exactly that length, the id and the three bytes, then zeros.
TEST_F(HIDKbdCollectionKindsTest, ALongerReportIsBuiltToItsFullLength) {
  ASSERT_NE(StartKeyboard({HidCollectionKind::ConsumerLongReport}), nullptr);
  ASSERT_EQ(KSTRDEVINFO(keyboard)->ulReportLength, 8u);
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  Push(kConsumer, 0xE9, 0x00, 0xE2);  // first entry Volume Up, second begins with 0xE2
  std::vector<SimCall> parses = SimHostCallsOf(host, "HidP_GetUsages");
  ASSERT_FALSE(parses.empty());
  for (const SimCall& call : parses) EXPECT_EQ(call.args[4], 8u);
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown, kMute | kDown}));
}

// A usage in both entries of one report is one key: pressed once, released once.
TEST_F(HIDKbdCollectionKindsTest, AUsageListedTwiceInOneReportIsOneKey) {
  ASSERT_NE(StartKeyboard({HidCollectionKind::ConsumerLongReport}), nullptr);
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  Push(kConsumer, 0xE9, 0x00, 0xE9);
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown}));
  EXPECT_EQ(Inputs(), (std::vector<std::string>{kVolumeUpDown}));
  Push(kConsumer, 0xE9, 0x00, 0x00);
  Push(kConsumer, 0, 0, 0);
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown, kVolumeUp | kUp}));
  EXPECT_EQ(Inputs(), (std::vector<std::string>{kVolumeUpDown, kVolumeUpUp}));
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
}

TEST_F(HIDKbdCollectionKindsTest, AKeyboardWithoutCollectionDataDropsItsReportsAndSaysSo) {
  ASSERT_NE(StartKeyboard({}, /*withHid=*/false), nullptr);
  ASSERT_EQ(KSTRDEVINFO(keyboard)->pPreparsedData, nullptr);
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  Push(kConsumer, 0xE9);
  EXPECT_TRUE(ksMain.bMissingPPData);
  EXPECT_TRUE(trace.Contains("g_pKSMain->bMissingPPData == TRUE"));
  trace.Clear();
  Push(kConsumer, 0xE9);
  EXPECT_FALSE(trace.Contains("ASSERT>")) << "reported once, until the scan looks again";
  EXPECT_TRUE(EventData(pClient).empty());
  EXPECT_TRUE(Inputs().empty());
  // The roller and the sleep key need no collection.
  Push(4, 1);
  EXPECT_EQ(Inputs(), (std::vector<std::string>{"wheel data 120 flags 800"}));
}

}  // namespace
