// What device-control requests ask of the PS/2 port: the receiver's lock, the
// F-Lock state and the driver's time stamp, with a keyboard that answers, that
// stays silent or that refuses the bytes.
#include "KestrelAtomic.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"

namespace ps2test {
namespace {

class Ps2ControlsTest : public Ps2Test {
 protected:
  void Start(bool bReceiver) {
    if (bReceiver)
      simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0x25);
    else
      simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
    StartLink();
    keyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
    ASSERT_NE(keyboard, nullptr);
  }
  ULONG LastCommand() {
    std::vector<ULONG> commands = simps2::Commands();
    return commands.empty() ? 0 : commands.back();
  }
  void Behave(bool bSilent, int refuseByte) {
    simps2::Switches switches;
    switches.silent = bSilent;
    switches.refuseByte = refuseByte;
    simps2::SetSwitches(switches);
  }
  tDevice* keyboard = nullptr;
};

TEST_F(Ps2ControlsTest, TheReceiverLockIsCommandTwoOrThreeAnsweredByADataBlock) {
  Start(true);
  struct Case {
    const char* name;
    ULONG ulLock;
    bool bSilent;
    int refuseByte;
    QDSTATUS status;
    ULONG command;
  } cases[] = {
      {"lock", 1, false, 0, QD_SUCCESS, PS2_CMD_LOCK_RECEIVER},
      {"unlock", 2, false, 0, QD_SUCCESS, PS2_CMD_UNLOCK_RECEIVER},
      {"no answer", 1, true, 0, QD_IOCONTROL_ERROR, PS2_CMD_LOCK_RECEIVER},
      {"the command byte refused", 2, false, 3, QD_IOCONTROL_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = simps2::Commands().size();
    Behave(c.bSilent, c.refuseByte);
    EXPECT_EQ(PS2KbdSetReceiverLock(c.ulLock), c.status);
    EXPECT_EQ(simps2::Commands().size(), before + (c.command != 0 ? 1 : 0));
    if (c.command != 0) {
      EXPECT_EQ(LastCommand(), c.command);
    }
  }
  EXPECT_EQ(PS2KbdSetReceiverLock(3), QD_INVALID_PARAMETER);
}

TEST_F(Ps2ControlsTest, FLockOfACordedKeyboardIsACommandAndOnlyRefusedBytesFail) {
  Start(false);
  struct Case {
    const char* name;
    ULONG ulFLock;
    bool bSilent;
    int refuseByte;
    QDSTATUS status;
    ULONG command;
  } cases[] = {
      {"on (any nonzero value)", 5, false, 0, QD_SUCCESS, PS2_CMD_FLOCK_ON},
      {"off", 0, false, 0, QD_SUCCESS, PS2_CMD_FLOCK_OFF},
      {"no answer: the keyboard reports the state when it can", 1, true, 0, QD_SUCCESS, PS2_CMD_FLOCK_ON},
      {"the command byte refused", 1, false, 3, QD_IOCONTROL_ERROR, 0},
      {"the first byte refused", 0, false, 1, QD_IOCONTROL_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtomicStore(ksMain.bFLockRequested, FALSE);
    size_t before = simps2::Commands().size();
    Behave(c.bSilent, c.refuseByte);
    EXPECT_EQ(PS2KbdSetFLockState(keyboard, c.ulFLock), c.status);
    EXPECT_EQ(simps2::Commands().size(), before + (c.command != 0 ? 1 : 0));
    if (c.command != 0) {
      EXPECT_EQ(LastCommand(), c.command);
    }
    EXPECT_TRUE(ksMain.bFLockRequested);
  }
  Behave(false, 0);
  PS2KbdStop();
  EXPECT_EQ(PS2KbdSetFLockState(keyboard, 1), QD_IOCONTROL_ERROR);
}

TEST_F(Ps2ControlsTest, FLockOfAReceiversKeyboardSendsNoCommand) {
  Start(true);
  size_t before = simps2::Commands().size();
  EXPECT_EQ(PS2KbdSetFLockState(keyboard, 1), QD_SUCCESS);
  EXPECT_EQ(simps2::Commands().size(), before);
  EXPECT_TRUE(ksMain.bFLockRequested);
}

TEST_F(Ps2ControlsTest, TheTimeStampComesFromTheDriverOrNotAtAll) {
  Start(false);
  simps2::SetTimeStamp(0x0123456789ABCDEFull);
  ULONGLONG stamp = 0;
  EXPECT_TRUE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 0x0123456789ABCDEFull);
  simps2::Switches switches;
  switches.failTimeStamp = true;
  simps2::SetSwitches(switches);
  stamp = 7;
  EXPECT_FALSE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 7u);
  simps2::SetSwitches(simps2::Switches{});
  PS2KbdStop();
  EXPECT_FALSE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 7u);
}

}  // namespace
}  // namespace ps2test
