// PS/2 key events through the whole path: the simulated keyboard sends them, the
// notification thread hands them to the key handler, and the clients and the
// system receive what the flag bits and the client's answers say.

#include "KestrelInput.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "ScopedTableMask.h"
#include "WndKeys.h"

namespace ps2test {
namespace {

// The usage page 0x0C sits in the high word and the usage 0xE2 in the low one; a press or release
// mark is ORed into the top byte, so a press arrives as 0x010C00E2.
constexpr ULONG kMute = 0x000C00E2;  // E0 20 with the consumer table
constexpr QDSTATUS kConsume = QD_SUCCESS;
constexpr QDSTATUS kLeave = QD_MORE_PROCESSING_REQUIRED;

// Sends are made synchronous here: the events are handled on the notification thread, so a test
// may compare received lists only after the dispatch count has moved on.
class Ps2KeyEvents : public Ps2Test {
 protected:
  // One key event; waits until it has been handled.
  void Send(ULONG flag, ULONG key) {
    // Read before the send, because the notification thread may handle the event before the wait
    // begins; a count taken afterwards would then wait for one event too many.
    size_t before = Dispatched();
    simps2::SendKey(flag, key);
    ASSERT_TRUE(WaitDispatched(before + 1));
  }
  std::vector<std::string> Inputs() {
    std::vector<std::string> texts;
    for (const SimSystemInput& input : SimHostSystemInputs(host)) texts.push_back(SimSystemInputText(input));
    return texts;
  }
  // Returns the tail of the client's list, which grows over the whole test. The caller must pass a
  // count taken earlier from the same client, so that it never exceeds the present size.
  std::vector<ULONG> NewSince(simhost::SimClient* client, size_t before) {
    std::vector<ULONG> got = Received(client);
    return std::vector<ULONG>(got.begin() + before, got.end());
  }
};

class Ps2KeyTest : public Ps2KeyEvents {
 protected:
  void SetUp() override {
    Ps2KeyEvents::SetUp();
    keyboard = StartWithCordedKeyboard();
    ASSERT_NE(keyboard, nullptr);
  }
  // A slot is free only when both the key and the stored answer are zero, so an answer left behind
  // after its key was cleared also counts as taken.
  bool SlotsEmpty() {
    for (ULONG s = 0; s < KESTREL_KEY_SLOTS; ++s)
      if (KSTRDEVINFO(keyboard)->ulKeySlot[s] != 0 || KSTRDEVINFO(keyboard)->ulKeySlotResult[s] != 0) return false;
    return true;
  }

  tDevice* keyboard = nullptr;
};

// One step of a key story: the event, the key client's answer to it, and what the
// client and the system get.
struct Step {
  const char* name;
  ULONG flag;
  ULONG key;
  // Queued only when the row expects a key event. In the repeat rows it goes unused: the repeat
  // with kConsume still reaches the system, because the answer to the original press decides.
  QDSTATUS answer;
  std::vector<ULONG> keyEvents;
  std::vector<ULONG> statusEvents;
  std::vector<std::string> inputs;
};

// The rows form one story and their order matters: a press fills a slot whose stored answer
// governs the repeats and the release in later rows. In the expected inputs, flags 9 is scan code
// plus extended key, and B adds key up. A roller value is a signed four-bit count times 120: 0x0E
// is 14 - 16 = -2, giving -240, and 0x08 is -8, giving -960.
TEST_F(Ps2KeyTest, FlagBitsRouteEachEventAndAReleaseGoesWhereItsPressWent) {
  simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
  simhost::SimClient* status = Watch(keyboard, QD_EVENT_KEYBOARD_STATUS);
  const std::string muteDown = "key vk 0000 scan 0020 flags 9";
  const std::string muteUp = "key vk 0000 scan 0020 flags B";
  const Step steps[] = {
      {"E0 press, consumed", 0x02, 0x20, kConsume, {0x010C00E2}, {}, {}},
      {"typematic repeat of a consumed press", 0x02, 0x20, kConsume, {}, {}, {}},
      {"release left to others after a consumed press", 0x03, 0x20, kLeave, {0x020C00E2}, {}, {}},
      {"E0 press, left to others", 0x02, 0x20, kLeave, {0x010C00E2}, {}, {muteDown}},
      {"typematic repeat of a press left to others", 0x02, 0x20, kConsume, {}, {}, {muteDown}},
      {"release consumed after a press left to others", 0x03, 0x20, kConsume, {0x020C00E2}, {}, {muteUp}},
      {"E1 prefix: the F-Lock key announces the state that follows", 0x04, 0x5A, kLeave, {0x01090040}, {0x10201}, {}},
      {"F-Lock released", 0x05, 0x5A, kLeave, {0x02090040}, {}, {}},
      {"key 0x1D with E0 is dropped", 0x02, 0x1D, kLeave, {}, {}, {}},
      {"key 0x1D without prefix is dropped", 0x00, 0x1D, kLeave, {}, {}, {}},
      {"key 0x76 is an undefined key", 0x00, 0x76, kLeave, {}, {0x10004}, {}},
      {"an untranslated key goes to the system as it came",
       0x00,
       0x2C,
       kLeave,
       {},
       {},
       {"key vk 0000 scan 002C flags 8"}},
      {"and so does its release", 0x01, 0x2C, kLeave, {}, {}, {"key vk 0000 scan 002C flags A"}},
      {"roller -2", 0x08, 0x0E, kLeave, {}, {}, {"wheel data -240 flags 800"}},
      {"roller +3", 0x08, 0x03, kLeave, {}, {}, {"wheel data 360 flags 800"}},
      {"roller -8 with the non-key mark", 0x48, 0x08, kLeave, {}, {}, {"wheel data -960 flags 800"}},
      {"the non-key mark alone", 0x40, 0x20, kLeave, {}, {}, {}},
      {"an E3 byte has no key part", 0x10, 0x20, kLeave, {}, {}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    size_t keysBefore = Received(keys).size();
    size_t statusBefore = Received(status).size();
    SimHostClearSystemInputs(host);
    // An answer queued for an event that never comes would be left over for a later row's event
    // and falsify it.
    if (!step.keyEvents.empty()) simhost::ClientQueueAnswer(keys, step.answer);
    Send(step.flag, step.key);
    EXPECT_EQ(NewSince(keys, keysBefore), step.keyEvents);
    EXPECT_EQ(NewSince(status, statusBefore), step.statusEvents);
    EXPECT_EQ(Inputs(), step.inputs);
  }
  // Each translated press above has had its release by now. The undefined key 0x76 was pressed
  // without one, so this also shows that it takes no slot.
  EXPECT_TRUE(SlotsEmpty());
  EXPECT_EQ(trace.Assertions(), 0u);
}

// The host changes the keyboard's tables while a key is held: its repeat and its
// release belong to the press, which the client and the system see undone.
TEST_F(Ps2KeyTest, AReleaseUndoesItsPressWhateverTheTablesAreByThen) {
  struct Row {
    const char* name;
    ULONG key;  // with E0
    ULONG maskAtPress, maskLater;
    std::vector<ULONG> keyEvents;
    std::vector<std::string> inputs;  // press, repeat, release
  } rows[] = {
      {"Volume Up, the tables taken away",
       0x30,
       0x01,
       0x00,
       {0x010C00E9, 0x020C00E9},
       {"key vk 0000 scan 0030 flags 9", "key vk 0000 scan 0030 flags 9", "key vk 0000 scan 0030 flags B"}},
      {"a page-9 key sent as a virtual key, then no longer translated",
       0x71,
       WND_KEY_TABLE_NUMERIC_VK | WND_KEY_TABLE_PAGE9_SCAN,
       WND_KEY_TABLE_CONSUMER,
       {0x01090010, 0x02090010},
       {"key vk 006F scan 0000 flags 0", "key vk 006F scan 0000 flags 0", "key vk 006F scan 0000 flags 2"}},
      {"F1 as Help, which forwards nothing, then as a page-9 key",
       0x3B,
       WND_KEY_TABLE_CONSUMER_FKEY,
       WND_KEY_TABLE_PAGE9_SCAN,
       {0x010C0095, 0x020C0095},
       {}},
  };
  simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
  simhost::ClientSetDefaultAnswer(keys, kLeave);
  testsupport::ScopedTableMask tableMask(host->api);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    size_t before = Received(keys).size();
    SimHostClearSystemInputs(host);
    tableMask.Set(row.maskAtPress);
    Send(0x02, row.key);
    tableMask.Set(row.maskLater);
    Send(0x02, row.key);
    Send(0x03, row.key);
    EXPECT_EQ(NewSince(keys, before), row.keyEvents);
    EXPECT_EQ(Inputs(), row.inputs);
    EXPECT_TRUE(SlotsEmpty());
  }
  EXPECT_EQ(trace.Assertions(), 0u);
}

// With nobody to consume the press, the repeat and the release follow it to the system, and the
// slot is still cleared at the release.
TEST_F(Ps2KeyTest, WithoutAKeyClientEveryKeyAndTheRollerReachTheSystem) {
  Send(0x02, 0x20);
  Send(0x02, 0x20);
  Send(0x03, 0x20);
  Send(0x08, 0x0F);
  EXPECT_EQ(Inputs(), (std::vector<std::string>{"key vk 0000 scan 0020 flags 9", "key vk 0000 scan 0020 flags 9",
                                                "key vk 0000 scan 0020 flags B", "wheel data -120 flags 800"}));
  EXPECT_TRUE(SlotsEmpty());
}

TEST_F(Ps2KeyTest, AnUntranslatedKeyTakesNoSlotAndNoClientHearsOfIt) {
  simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
  Send(0x00, 0x2C);
  EXPECT_TRUE(SlotsEmpty());
  // A held key meanwhile keeps its slot and its answer.
  Send(0x02, 0x20);
  // The release of a key that has no slot must not clear the slot of the key still held, or the
  // next release would find nothing and raise an assertion.
  Send(0x01, 0x2C);
  Send(0x03, 0x20);
  EXPECT_EQ(Received(keys), (std::vector<ULONG>{kMute | KESTREL_KEY_PRESSED, kMute | KESTREL_KEY_RELEASED}));
  EXPECT_TRUE(SlotsEmpty());
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2KeyTest, AFullSetOfSlotsStillSendsThePressButCannotHoldIt) {
  simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
  // Seventeen consumer keys of the E0 table.
  const ULONG scans[] = {0x19, 0x10, 0x24, 0x22, 0x20, 0x30, 0x2E, 0x6D, 0x6C,
                         0x21, 0x6B, 0x65, 0x32, 0x6A, 0x69, 0x68, 0x67};
  // The first sixteen presses fill the slots; the seventeenth, 0x67, finds none and raises the
  // single assertion counted below.
  for (ULONG scan : scans) Send(0x02, scan);
  EXPECT_EQ(trace.Count("TRUE == bSlotFound"), 1u);
  EXPECT_EQ(Received(keys).size(), 17u);
  // Its release finds no slot: reported, and still sent.
  Send(0x03, 0x67);
  EXPECT_EQ(trace.Count("bKeyFound"), 1u);
  EXPECT_EQ(Received(keys).back(), 0x000C0227u | KESTREL_KEY_RELEASED);
  // The sixteen keys that did get slots are released in press order; the overflowing press must
  // not have displaced one of them.
  for (ULONG s = 0; s < 16; ++s) Send(0x03, scans[s]);
  EXPECT_TRUE(SlotsEmpty());
}

// The simulated keyboard never sends a release here; the one the client gets comes from the
// removal or the stop. The stored answer to the press decides whether the system gets one too. The
// stopped link must stay the last row, since the rows before it need a running link.
TEST_F(Ps2KeyTest, AKeyHeldWhenTheKeyboardGoesIsReleasedAsItsReleaseWould) {
  struct Row {
    const char* name;
    QDSTATUS pressAnswer;
    bool bStopLink;  // the link stops instead of the keyboard going
    std::vector<std::string> inputsAfter;
  } rows[] = {
      {"removed, press left to others", kLeave, false, {"key vk 0000 scan 0020 flags B"}},
      {"removed, press consumed", kConsume, false, {}},
      {"link stopped, press left to others", kLeave, true, {"key vk 0000 scan 0020 flags B"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The previous row removed the keyboard. A report creates it anew only once the stored model
    // is forgotten.
    if (Ps2Device(QD_DEVICETYPE_KEYBOARD) == nullptr) {
      PS2KbdForgetPreviousModel();
      Report();
    }
    // Fetched again for each row, as the pointer from an earlier row may belong to a removed
    // record.
    keyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
    ASSERT_NE(keyboard, nullptr);
    simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
    simhost::ClientQueueAnswer(keys, row.pressAnswer);
    Send(0x02, 0x20);
    // Drops the input of the press, so that the comparison below sees only what the removal or the
    // stop caused.
    SimHostClearSystemInputs(host);
    if (row.bStopLink) {
      PS2KbdStop();
      // Checked only for the stop, which keeps the device record; after a removal the record must
      // no longer be read.
      EXPECT_TRUE(SlotsEmpty());
    } else {
      ASSERT_TRUE(host->api.DeviceRemove(UMD_KESTREL, keyboard, QD_REMOVE_NOT_FOUND));
    }
    EXPECT_EQ(Received(keys), (std::vector<ULONG>{kMute | KESTREL_KEY_PRESSED, kMute | KESTREL_KEY_RELEASED}));
    EXPECT_EQ(Inputs(), row.inputsAfter);
  }
  EXPECT_EQ(trace.Assertions(), 0u);
}

// A keyboard of a model the host does not know gets no record: its keys, its
// undefined key and its roller go to the system as they came.
class Ps2UnknownKeyboardTest : public Ps2KeyEvents {
 protected:
  void SetUp() override {
    Ps2KeyEvents::SetUp();
    simps2::AttachCorded(PRODUCT_PS2_MODEL_UNLISTED, 1);
    StartLink();
    ASSERT_TRUE(Ps2Devices().empty());
  }
};

// Five events give four inputs: 0x1D after E0 is dropped even without a device record, while 0x76,
// a status event on a known keyboard, passes as a plain key.
TEST_F(Ps2UnknownKeyboardTest, KeysGoToTheSystemUntranslated) {
  Send(0x02, 0x20);
  Send(0x00, 0x76);
  Send(0x02, 0x1D);
  Send(0x08, 0x0F);
  Send(0x03, 0x20);
  EXPECT_EQ(Inputs(), (std::vector<std::string>{"key vk 0000 scan 0020 flags 9", "key vk 0000 scan 0076 flags 8",
                                                "wheel data -120 flags 800", "key vk 0000 scan 0020 flags B"}));
}

}  // namespace
}  // namespace ps2test
