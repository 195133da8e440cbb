// The command channel: byte order, the answer wait, the repeat speed put back on
// every path, and two senders at once.
#include <thread>

#include "ProductTable.h"
#include "Ps2Fixture.h"

namespace ps2test {
namespace {

// Sends commands over the PS/2 link to a simulated corded keyboard and checks the bytes that went
// out, the result, and the keyboard repeat speed around them. SetUp attaches the keyboard, starts
// the link and sets the speed to 17, then clears the records, so a test sees only its own
// commands. The byte record is not cleared but measured from bytesBefore. The two helpers turn
// these records into checks shared by the tests.
class Ps2CommandTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
    StartLink();
    kwin32::SetKeyboardSpeed(17);
    kwin32::SystemParameterCallsClear();
    // Taken after the link was started, so any bytes sent by the start are left out of NewBytes.
    bytesBefore = simps2::Bytes().size();
    trace.Clear();
  }
  std::vector<ULONG> NewBytes() {
    std::vector<ULONG> values;
    std::vector<simps2::ByteRecord> all = simps2::Bytes();
    for (size_t i = bytesBefore; i < all.size(); ++i) values.push_back(all[i].value);
    return values;
  }
  // Every command read the speed once and wrote that same value back once.
  void ExpectSpeedPutBack(size_t commands) {
    std::vector<kwin32::SystemParameterCall> calls = kwin32::SystemParameterCalls();
    // One read and one write for each command, so two commands give 4 calls. The count is asserted
    // first because the loop takes the calls in pairs.
    ASSERT_EQ(calls.size(), 2 * commands);
    for (size_t i = 0; i < calls.size(); i += 2) {
      EXPECT_EQ(calls[i].action, SPI_GETKEYBOARDSPEED);
      EXPECT_EQ(calls[i + 1].action, SPI_SETKEYBOARDSPEED);
      EXPECT_EQ(calls[i + 1].uiParam, 17u);
      EXPECT_EQ(calls[i + 1].fWinIni, 0u);  // not written to the profile, no broadcast
    }
    EXPECT_EQ(kwin32::KeyboardSpeed(), 17u);
  }
  size_t bytesBefore = 0;
};

TEST_F(Ps2CommandTest, AChannelCommandIsThreeBytesAndItsInformationAnswersIt) {
  EXPECT_EQ(PS2KbdSetChannel(nullptr, 1), QD_SUCCESS);
  EXPECT_EQ(NewBytes(), (std::vector<ULONG>{0x7C, 0x00, 0x0F}));
  EXPECT_EQ(PS2KbdSetChannel(nullptr, 0), QD_SUCCESS);
  // The baseline was not moved, so the first command's three bytes are still in front. The
  // commands differ only in the last byte: 0x0F for channel 1, 0x0D for channel 0.
  EXPECT_EQ(NewBytes(), (std::vector<ULONG>{0x7C, 0x00, 0x0F, 0x7C, 0x00, 0x0D}));
  ExpectSpeedPutBack(2);
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2CommandTest, ARefusedByteEndsTheCommandAndTheSpeedIsStillPutBack) {
  for (int refused = 1; refused <= 3; ++refused) {
    SCOPED_TRACE(refused);
    bytesBefore = simps2::Bytes().size();
    kwin32::SystemParameterCallsClear();
    simps2::Switches switches;
    switches.refuseByte = refused;
    simps2::SetSwitches(switches);
    EXPECT_FALSE(KestrelSendPS2Command(PS2_CMD_INFO_REQUEST, ksMain.hPS2KbdInfoReceived));
    std::vector<ULONG> expected = std::vector<ULONG>{0x7C, 0x00, PS2_CMD_INFO_REQUEST};
    // The refused byte is itself on record but none after it. Refusing the second byte leaves
    // 0x7C, 0x00.
    expected.resize(refused);
    EXPECT_EQ(NewBytes(), expected);
    ExpectSpeedPutBack(1);
  }
  // The trace is not cleared between passes, so this is one assertion for each of the three
  // refused bytes.
  EXPECT_EQ(trace.Count("ASSERT> PS2KbdSendByte"), 3u);
}

TEST_F(Ps2CommandTest, WithoutAnAnswerEventTheBytesAreTheResult) {
  simps2::Switches switches;
  // The keyboard stays silent, so success here can only come from the bytes having been accepted.
  switches.silent = true;
  simps2::SetSwitches(switches);
  EXPECT_TRUE(KestrelSendPS2Command(PS2_CMD_OPENING, nullptr));
  EXPECT_FALSE(trace.Contains("Waiting for response"));
  ExpectSpeedPutBack(1);
}

TEST_F(Ps2CommandTest, OnlyAnAnswerWithinTheWaitCounts) {
  struct Case {
    const char* name;
    bool silent;
    bool late;
    bool bResult;
  } cases[] = {
      {"answers", false, false, true},
      {"silent", true, false, false},
      {"late", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simps2::Switches switches;
    switches.silent = c.silent;
    switches.late = c.late;
    simps2::SetSwitches(switches);
    // An answer from before the command does not count: the event is reset first.
    SetEvent(ksMain.hPS2KbdInfoReceived);
    // Counted before the command, so the wait below can tell the late answer from those already
    // handled.
    size_t before = Dispatched();
    EXPECT_EQ(PS2KbdSendInfoCommand(PS2_CMD_INFO_REQUEST), c.bResult);
    simps2::SetSwitches(simps2::Switches{});
    // The late answer still comes; it is handled like any other.
    if (c.late) {
      // Waited for here, so the answer is not still on its way when the test ends.
      ASSERT_TRUE(WaitDispatched(before + 1));
    }
  }
  // A missing answer is an ordinary failure for the caller and raises no assertion.
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2CommandTest, ASpeedThatCannotBeReadIsNotOverwritten) {
  kwin32::FailNext("SystemParametersInfoA", 1, ERROR_ACCESS_DENIED);
  EXPECT_TRUE(PS2KbdSendInfoCommand(PS2_CMD_INFO_REQUEST));
  std::vector<kwin32::SystemParameterCall> calls = kwin32::SystemParameterCalls();
  // Only the failed read is on record. Without a value read there is nothing to put back, and a
  // write would replace the user's 17 with an arbitrary speed.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, SPI_GETKEYBOARDSPEED);
  EXPECT_FALSE(calls[0].result);
  EXPECT_EQ(kwin32::KeyboardSpeed(), 17u);
}

TEST_F(Ps2CommandTest, TwoSendersNeverInterleaveTheirBytesOrTheirSpeed) {
  constexpr int kEach = 4;
  auto send = [](ULONG code) {
    for (int i = 0; i < kEach; ++i) PS2KbdSendInfoCommand(code);
  };
  std::thread first(send, PS2_CMD_CHANNEL_0);
  std::thread second(send, PS2_CMD_CHANNEL_1);
  first.join();
  second.join();
  std::vector<simps2::ByteRecord> bytes = simps2::Bytes();
  // Two senders with four commands of three bytes each make 24 bytes.
  ASSERT_EQ(bytes.size() - bytesBefore, 2u * kEach * 3);
  for (size_t i = bytesBefore; i < bytes.size(); i += 3) {
    SCOPED_TRACE(i);
    // The senders may take turns in any order, so the code in the third byte is not compared. What
    // must hold is that each group of three starts correctly and comes from one thread.
    EXPECT_EQ(bytes[i].value, 0x7Cu);
    EXPECT_EQ(bytes[i + 1].value, 0x00u);
    EXPECT_EQ(bytes[i + 1].threadId, bytes[i].threadId);
    EXPECT_EQ(bytes[i + 2].threadId, bytes[i].threadId);
  }
  EXPECT_EQ(simps2::SequenceErrors(), 0u);
  // A command's speed is read and put back before the next command reads it.
  std::vector<kwin32::SystemParameterCall> calls = kwin32::SystemParameterCalls();
  // Eight commands with two calls each make 16. If the pairs mixed, one sender could read a speed
  // the other had changed for its command and put that back for good.
  ASSERT_EQ(calls.size(), 4u * kEach);
  for (size_t i = 0; i < calls.size(); i += 2) EXPECT_EQ(calls[i].threadId, calls[i + 1].threadId);
  ExpectSpeedPutBack(2 * kEach);
}

TEST_F(Ps2CommandTest, OnlyChannelsZeroAndOneCanBeSelected) {
  // The channel number is checked before anything is sent, so a wrong one costs no bytes.
  EXPECT_EQ(PS2KbdSetChannel(nullptr, 2), QD_INVALID_PARAMETER);
  EXPECT_TRUE(NewBytes().empty());
  EXPECT_EQ(trace.Count("ASSERT> PS2KbdSetChannel"), 1u);
}

TEST_F(Ps2CommandTest, ACommandAfterTheStopFailsAtOnceAndTouchesNothing) {
  PS2KbdStop();
  EXPECT_FALSE(PS2KbdSendInfoCommand(PS2_CMD_INFO_REQUEST));
  // The channel is valid, so the closed link is reported as an I/O error and not as a bad
  // parameter.
  EXPECT_EQ(PS2KbdSetChannel(nullptr, 0), QD_IOCONTROL_ERROR);
  EXPECT_TRUE(trace.Contains("KestrelSendPS2Command - The PS/2 link is closed."));
  // The closed link is noticed before the speed is even read, so there is nothing to put back.
  EXPECT_TRUE(kwin32::SystemParameterCalls().empty());
  EXPECT_TRUE(NewBytes().empty());
}

}  // namespace
}  // namespace ps2test
