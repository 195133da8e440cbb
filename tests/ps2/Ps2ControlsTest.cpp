// What device-control requests ask of the PS/2 port: the receiver's lock, the
// F-Lock state and the driver's time stamp, with a keyboard that answers, that
// stays silent or that refuses the bytes.
#include <atomic>
#include <chrono>
#include <thread>

#include "KestrelAtomic.h"
#include "KestrelDeviceControl.h"
#include "KestrelLockIds.h"
#include "OrkaKstr.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "SynchMgr.h"

namespace ps2test {
namespace {

// Cases start the port with one of two set-ups and then steer the simulated device through its
// switches. The keyboard pointer is looked up by Start, so it is null until then.
class Ps2ControlsTest : public Ps2Test {
 protected:
  // The receiver has to be attached before the link starts. A failed assertion here leaves only
  // this helper, not the case that called it.
  void Start(bool bReceiver) {
    if (bReceiver) {
      simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0x25);
      StartLink();
      keyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
    } else {
      keyboard = StartWithCordedKeyboard();
    }
    ASSERT_NE(keyboard, nullptr);
  }
  // Gives 0 when nothing was sent. The last entry may stem from an earlier step, so callers
  // compare the number of commands first.
  ULONG LastCommand() {
    std::vector<ULONG> commands = simps2::Commands();
    return commands.empty() ? 0 : commands.back();
  }
  // Begins with default switches, so a call also undoes whatever an earlier one had set.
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
  // A command of 0 means that none may be recorded. Silence and refusal give the same status but
  // differ here: the unanswered command did reach the device, the refused one did not.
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
    // Starting the link may have sent commands of its own, so only the difference counts.
    size_t before = simps2::Commands().size();
    Behave(c.bSilent, c.refuseByte);
    EXPECT_EQ(PS2KbdSetReceiverLock(c.ulLock), c.status);
    EXPECT_EQ(simps2::Commands().size(), before + (c.command != 0 ? 1 : 0));
    if (c.command != 0) {
      EXPECT_EQ(LastCommand(), c.command);
    }
  }
  // Only 1 and 2 are lock values. The refusal of the last case is still switched on, yet the
  // answer is the parameter error and not the port's.
  EXPECT_EQ(PS2KbdSetReceiverLock(3), QD_INVALID_PARAMETER);
}

TEST_F(Ps2ControlsTest, FLockOfACordedKeyboardIsACommandAndOnlyRefusedBytesFail) {
  Start(false);
  // Unlike the receiver's lock, a command without an answer succeeds here; it fails only when its
  // bytes are not accepted.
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
    // Cleared in each round, so the check below shows that this very request set it, even when the
    // bytes were refused.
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
  // The port accepts bytes again, so the error that follows comes from the stopped link alone.
  Behave(false, 0);
  PS2KbdStop();
  EXPECT_EQ(PS2KbdSetFLockState(keyboard, 1), QD_IOCONTROL_ERROR);
}

TEST_F(Ps2ControlsTest, FLockOfAReceiversKeyboardSendsNoCommand) {
  Start(true);
  size_t before = simps2::Commands().size();
  // The request is only noted in the flag: success here does not mean that something was sent.
  EXPECT_EQ(PS2KbdSetFLockState(keyboard, 1), QD_SUCCESS);
  EXPECT_EQ(simps2::Commands().size(), before);
  EXPECT_TRUE(ksMain.bFLockRequested);
}

TEST_F(Ps2ControlsTest, TheTimeStampComesFromTheDriverOrNotAtAll) {
  Start(false);
  // The eight bytes all differ, so a stamp cut to 32 bits or with its halves swapped would be
  // noticed.
  simps2::SetTimeStamp(0x0123456789ABCDEFull);
  ULONGLONG stamp = 0;
  EXPECT_TRUE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 0x0123456789ABCDEFull);
  simps2::Switches switches;
  switches.failTimeStamp = true;
  simps2::SetSwitches(switches);
  // A value the driver does not give: if it is still 7 after a failure, the output was left alone.
  stamp = 7;
  EXPECT_FALSE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 7u);
  // Without the driver's failure, the second refusal can only come from the stopped link.
  simps2::SetSwitches(simps2::Switches{});
  PS2KbdStop();
  EXPECT_FALSE(PS2KbdGetTimeStamp(&stamp));
  EXPECT_EQ(stamp, 7u);
}

// The requests as clients make them, through the module's device control.
TEST_F(Ps2ControlsTest, DeviceControlRequestsOfPs2Devices) {
  Start(true);
  tDevice* receiver = Ps2Device(QD_DEVICETYPE_RECEIVER);
  ASSERT_NE(receiver, nullptr);
  simps2::SetTimeStamp(0x1122334455667788ull);
  enum Target { kReceiver, kKeyboard };
  // The same F-Lock request differs by target: through the receiver it sends a command, through
  // the receiver's keyboard it sends none. Both set the flag.
  struct Case {
    const char* name;
    Target target;
    ULONG ulFunction;
    ULONG ulValue;
    int refuseByte;
    bool bFailTimeStamp;
    QDSTATUS status;
    ULONG command;  // 0: none sent
  } cases[] = {
      {"receiver lock", kReceiver, QD_SET_RCV_LOCK_STATE, 1, 0, false, QD_SUCCESS, PS2_CMD_LOCK_RECEIVER},
      {"receiver unlock", kReceiver, QD_SET_RCV_LOCK_STATE, 2, 0, false, QD_SUCCESS, PS2_CMD_UNLOCK_RECEIVER},
      {"receiver lock refused", kReceiver, QD_SET_RCV_LOCK_STATE, 1, 2, false, QD_IOCONTROL_ERROR, 0},
      {"receiver lock value 3", kReceiver, QD_SET_RCV_LOCK_STATE, 3, 0, false, QD_INVALID_PARAMETER, 0},
      {"F-Lock of the receiver, which has no parent", kReceiver, QD_SET_RCV_FLOCK_STATE, 1, 0, false, QD_SUCCESS,
       PS2_CMD_FLOCK_ON},
      {"F-Lock of the receiver refused", kReceiver, QD_SET_RCV_FLOCK_STATE, 0, 3, false, QD_IOCONTROL_ERROR, 0},
      {"F-Lock of the receiver's keyboard", kKeyboard, QD_SET_KBD_FLOCK_STATE, 1, 0, false, QD_SUCCESS, 0},
      {"F-Lock read", kKeyboard, QD_GET_KBD_FLOCK_STATE, 0, 0, false, QD_SEQUENCE_ERROR, 0},
      {"channel", kKeyboard, QD_GET_CHANNEL_STATUS, 0, 0, false, QD_NOT_IMPLEMENTED, 0},
      {"time stamp", kKeyboard, QD_GET_TIME_STAMP, 0, 0, false, QD_SUCCESS, 0},
      {"time stamp failed", kReceiver, QD_GET_TIME_STAMP, 0, 0, true, QD_IOCONTROL_ERROR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tDevice* pDevice = c.target == kReceiver ? receiver : keyboard;
    simps2::Switches switches;
    switches.refuseByte = c.refuseByte;
    switches.failTimeStamp = c.bFailTimeStamp;
    simps2::SetSwitches(switches);
    AtomicStore(ksMain.bFLockRequested, FALSE);
    size_t before = simps2::Commands().size();
    tDeviceControlBuffer buffer;
    // The pattern marks fields that nobody wrote; an untouched 64-bit field reads
    // 0xABABABABABABABAB. The value is filled in afterwards, or it would be overwritten.
    memset(&buffer, 0xAB, sizeof(buffer));
    buffer.ulValue = c.ulValue;
    // Neither zero nor a likely size, so a count that was set to 0 can be told from one left as it
    // was.
    ULONG cbReturned = 99;
    EXPECT_EQ(KestrelDeviceControl(pDevice, c.ulFunction, &buffer, &cbReturned), c.status);
    EXPECT_EQ(simps2::Commands().size(), before + (c.command != 0 ? 1 : 0));
    if (c.command != 0) {
      EXPECT_EQ(LastCommand(), c.command);
    }
    // Depends on the function alone, so a refused F-Lock command must still leave the flag set,
    // and reading the state must not set it.
    bool bFLock = c.ulFunction == QD_SET_KBD_FLOCK_STATE || c.ulFunction == QD_SET_RCV_FLOCK_STATE;
    EXPECT_EQ(ksMain.bFLockRequested, bFLock ? TRUE : FALSE);
    if (c.ulFunction == QD_GET_TIME_STAMP) {
      // The count stays as the caller set it; a failed stamp leaves the buffer alone.
      EXPECT_EQ(cbReturned, 99u);
      EXPECT_EQ(buffer.DUID, c.status == QD_SUCCESS ? pDevice->DUID : 0xABABABABABABABABull);
      EXPECT_EQ(buffer.ullTimeStamp, c.status == QD_SUCCESS ? 0x1122334455667788ull : 0xABABABABABABABABull);
    } else if (c.ulFunction != QD_GET_CHANNEL_STATUS) {
      EXPECT_EQ(cbReturned, 0u);
    }
  }
  simps2::SetSwitches(simps2::Switches{});
}

// A secure lock request queues the key read, whose start lets a block still coming
// go by. The lock's own answer may be that block: the read must not take the
// signal the lock command waits for. The read starts while the answer is coming,
// round after round.
TEST_F(Ps2ControlsTest, AKeyReadStartingDuringTheLockAnswerLeavesTheAnswerToTheLock) {
  Start(true);
  ASSERT_TRUE(simps2::SetCryptoKey("2345SDFG6789HJKL"));
  // The overlap of the two threads depends on scheduling, so one good round proves little.
  constexpr int kRounds = 30;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> lockDone{false};
    // Both start as errors: if the read thread returns early without a device, keyStatus still
    // fails the check.
    QDSTATUS lockStatus = QD_INTERNAL_ERROR;
    QDSTATUS keyStatus = QD_INTERNAL_ERROR;
    std::thread lock([&] {
      lockStatus = PS2KbdSetReceiverLock(1);
      lockDone = true;
    });
    std::thread read([&] {
      // Real time; the answer comes within the module's wait, far below this.
      auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Spins until the lock command has left the idle state, which is the moment the read should
      // cut in. If the lock finishes before that is seen, lockDone ends the wait instead of the
      // time limit.
      while (AtomicLoad(ksMain.ulExtState) == PS2_EXT_IDLE && !lockDone && std::chrono::steady_clock::now() < limit) {
      }
      // DeviceGet takes a lock that keeps the device from being removed during the read. It is
      // released under the same id, and a null result has nothing to release.
      tDevice* pKeyboard = host->api.DeviceGet(UMD_KESTREL, LOCK_Unknown52, keyboard->DUID);
      if (pKeyboard == nullptr) return;
      keyStatus = PS2KbdGetCryptoKey(pKeyboard);
      ReleaseRemoveLock(UMD_KESTREL, LOCK_Unknown52, pKeyboard);
    });
    // Both joins come before the statuses are read: these are plain variables that the threads
    // write by reference.
    lock.join();
    read.join();
    EXPECT_EQ(lockStatus, QD_SUCCESS);
    EXPECT_EQ(keyStatus, QD_SUCCESS);
    // Stops at the first bad round, as later ones would start from a disturbed state.
    if (lockStatus != QD_SUCCESS || keyStatus != QD_SUCCESS) break;
  }
  EXPECT_EQ(trace.Assertions(), 0u);
}

}  // namespace
}  // namespace ps2test
