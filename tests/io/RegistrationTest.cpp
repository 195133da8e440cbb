// Client registrations, the notification thread they start and stop, cleanup,
// and the thread handling of disconnect and connect.
#include <gtest/gtest.h>

#include "IoTestSupport.h"
#include "ModuleWorld.h"
#include "OrkaKstr.h"
#include "TestSupport.h"
#include "Kestrel.h"
#include "KestrelThreads.h"

using iotest::ModuleWorld;
using simhost::EventItemEntry;

namespace {

// A keyboard event code the module has no case for. It appears in traces in two forms: the
// registration trace prints it in hex as 02000005, the withdrawal trace in decimal as 33554437.
constexpr ULONG kUnknownKeyboardEvent = 0x02000005;

// Fixture for registrations on a fresh ModuleWorld. The start and stop counters behind Routines()
// live for the whole process, so tests compare against a snapshot and not against zero.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both routines are in place before a test registers anything, because a registration that
    // succeeds on a USB device starts a thread at once, and that thread must be one that ends on
    // its stop event.
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, &iotest::ObedientRoutine);
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, &iotest::ObedientRoutine);
    startedBefore = iotest::Routines().started.load();
  }
  void TearDown() override {
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, NULL);
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, NULL);
    // A failure armed with FailNext would stay armed if a test ended before the call it was meant
    // for, and would then hit the next test.
    kwin32::FailClearAll();
  }
  int Started() const { return iotest::Routines().started.load() - startedBefore; }
  // WaitRoutinesStarted counts all starts in the process, so the snapshot is added back: with 7
  // starts before this test, WaitStarted(2) waits for 9.
  bool WaitStarted(int count) const { return iotest::WaitRoutinesStarted(startedBefore + count); }
  // The zero timeout makes the wait a poll: a thread handle is signalled once the thread has
  // ended, so WAIT_TIMEOUT means it still runs. NULL (no thread) and INVALID_HANDLE_VALUE (stopped
  // by disconnect) are ruled out first. The latter also equals the Win32 pseudo handle of the
  // current process, on which a wait would time out as if a thread were running.
  static bool Running(const tDevice* d) {
    HANDLE h = KSTRDEVINFO(d)->hNotificationThread;
    return h != NULL && h != INVALID_HANDLE_VALUE && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  }

  ModuleWorld world;
  testsupport::TraceCapture trace;
  int startedBefore = 0;
};

}  // namespace

// Both items of one registration put the same record into two slots of the device, and one thread
// serves them. The thread has to live as long as one of its slots is filled.
TEST_F(Registration, KeyAndRollerShareOneThreadThatTheLastWithdrawalStops) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}, {QD_EVENT_KEYBOARD_WHEEL}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, reg);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pRollerEvent, reg);
  // The routine must have begun before the withdrawals, or the later count of routines stopped by
  // their event would depend on timing.
  ASSERT_TRUE(WaitStarted(1));
  HANDLE thread = KSTRDEVINFO(kbd)->hNotificationThread;
  EXPECT_TRUE(Running(kbd));

  tEvent key = world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY);
  // The roller slot is still filled, so the thread stays. QD_MORE_PROCESSING_REQUIRED is the
  // answer when a slot was emptied without stopping a thread; QD_SUCCESS below goes with the stop.
  EXPECT_EQ(KestrelUnregisterEvent(kbd, &key), QD_MORE_PROCESSING_REQUIRED);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, thread);
  EXPECT_TRUE(Running(kbd));

  int stoppedBefore = iotest::Routines().stoppedByEvent.load();
  tEvent wheel = world.Withdrawal(kbd, QD_EVENT_KEYBOARD_WHEEL);
  EXPECT_EQ(KestrelUnregisterEvent(kbd, &wheel), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hStopThreadEvent, nullptr);
  // The field being NULL does not tell how the thread ended. The counter shows that the routine
  // saw its stop event and returned by itself, so it was not terminated.
  EXPECT_EQ(iotest::Routines().stoppedByEvent.load(), stoppedBefore + 1);
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
  EXPECT_EQ(Started(), 1);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

// Registration walks through all items and keeps the status of the last one that failed. An
// unknown code followed by read complete gives QD_DEVICE_NOT_CAPABLE, while an unknown code
// followed by a good key item keeps QD_INVALID_EVENT. The sniffing flag is judged before the code:
// read complete on a receiver gives QD_NOT_IMPLEMENTED without the flag and QD_INVALID_EVENT with
// it.
TEST_F(Registration, RefusedItemsGiveTheirStatusAndStartNoThread) {
  const struct {
    const char* name;
    ULONG deviceType;
    std::vector<EventItemEntry> items;
    QDSTATUS status;
  } cases[] = {
      {"keyboard: key and an unknown code", QD_DEVICETYPE_KEYBOARD,
       {{QD_EVENT_KEYBOARD_KEY}, {kUnknownKeyboardEvent}}, QD_INVALID_EVENT},
      {"keyboard: a failure is not reset by a later item", QD_DEVICETYPE_KEYBOARD,
       {{kUnknownKeyboardEvent}, {QD_EVENT_KEYBOARD_KEY}}, QD_INVALID_EVENT},
      {"keyboard: read complete", QD_DEVICETYPE_KEYBOARD, {{QD_EVENT_READ_COMPLETE}}, QD_DEVICE_NOT_CAPABLE},
      {"keyboard: the last failure wins", QD_DEVICETYPE_KEYBOARD,
       {{kUnknownKeyboardEvent}, {QD_EVENT_READ_COMPLETE}}, QD_DEVICE_NOT_CAPABLE},
      {"receiver: read complete", QD_DEVICETYPE_RECEIVER, {{QD_EVENT_READ_COMPLETE}}, QD_NOT_IMPLEMENTED},
      {"receiver: key event", QD_DEVICETYPE_RECEIVER, {{QD_EVENT_RECEIVER_STATUS}, {QD_EVENT_KEYBOARD_KEY}},
       QD_INVALID_EVENT},
      {"sniffing key", QD_DEVICETYPE_KEYBOARD, {{QD_EVENT_KEYBOARD_KEY, QD_EVENT_FLAG_SNIFFING}}, QD_INVALID_EVENT},
      {"sniffing status", QD_DEVICETYPE_KEYBOARD, {{QD_EVENT_KEYBOARD_STATUS, 0x10 | 0x01}}, QD_INVALID_EVENT},
      {"sniffing read complete", QD_DEVICETYPE_RECEIVER, {{QD_EVENT_READ_COMPLETE, QD_EVENT_FLAG_SNIFFING}},
       QD_INVALID_EVENT},
      {"sniffing receiver status", QD_DEVICETYPE_RECEIVER, {{QD_EVENT_RECEIVER_STATUS, QD_EVENT_FLAG_SNIFFING}},
       QD_INVALID_EVENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own device, so the slots start out empty and a slot found filled
    // afterwards can only come from this row.
    tDevice* d = world.AddDevice(c.deviceType, QD_USB);
    tHWEvent* reg = world.Registration(c.items);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(KestrelRegisterEvent(d, reg), c.status);
    // The host discards a refused registration: no slot may keep naming it.
    EXPECT_EQ(KSTRDEVINFO(d)->pKeyEvent, nullptr);
    EXPECT_EQ(KSTRDEVINFO(d)->pStatusEvent, nullptr);
    EXPECT_EQ(KSTRDEVINFO(d)->pRollerEvent, nullptr);
    EXPECT_EQ(KSTRDEVINFO(d)->hNotificationThread, nullptr);
  }
  // The key item of the first row would start a thread if it stood alone. The refusal of its
  // neighbour must prevent that for the registration as a whole.
  EXPECT_EQ(Started(), 0);
  EXPECT_TRUE(trace.Contains("Oops Device Type: 00000002 Event Type: 02000005\n"));
  // 33554432 is the key code 0x02000000 in decimal.
  EXPECT_TRUE(trace.Contains("KestrelRegisterEvent - Event:33554432 NOT SUPPORTED.\n"));
}

// A slot holds one record. When a different record comes for a filled slot, the first one stays,
// the call still returns QD_SUCCESS, and the conflict shows up in the trace alone.
TEST_F(Registration, SecondDifferentRegistrationLeavesTheFirstInPlace) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* first = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  tHWEvent* second = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, first), QD_SUCCESS);
  ASSERT_TRUE(WaitStarted(1));
  HANDLE thread = KSTRDEVINFO(kbd)->hNotificationThread;
  EXPECT_EQ(KestrelRegisterEvent(kbd, second), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, first);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, thread);
  // The trace carries the text of the asserted condition with its macros expanded: the slot is
  // empty or already names this record. Here it names the first record while the second is
  // offered, so both halves are false. Renaming the field or the macro changes this text.
  EXPECT_TRUE(trace.Contains("( ((pDevice)->pKSTR)->pKeyEvent == NULL ) || ( ((pDevice)->pKSTR)->pKeyEvent == pHWEvent )"));
  // The same registration again changes nothing and reports nothing.
  trace.Clear();
  // The same record satisfies the second half of that condition, and the thread is already there,
  // so none is started.
  EXPECT_EQ(KestrelRegisterEvent(kbd, first), QD_SUCCESS);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
  EXPECT_EQ(Started(), 1);
}

// A refused registration empties only what it filled itself: the slot of an earlier
// registration stays, and a valid registration after the refusal gets the slot.
TEST_F(Registration, ARefusedRegistrationEmptiesOnlyTheSlotsItFilled) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* status = world.Registration({{QD_EVENT_KEYBOARD_STATUS}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, status), QD_SUCCESS);
  ASSERT_TRUE(WaitStarted(1));
  HANDLE thread = KSTRDEVINFO(kbd)->hNotificationThread;

  // The three items meet three different cases: the key item fills an empty slot, the status item
  // finds the slot held by the earlier record, and the unknown code then turns the whole call into
  // a refusal.
  tHWEvent* refused =
      world.Registration({{QD_EVENT_KEYBOARD_KEY}, {QD_EVENT_KEYBOARD_STATUS}, {kUnknownKeyboardEvent}});
  EXPECT_EQ(KestrelRegisterEvent(kbd, refused), QD_INVALID_EVENT);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pStatusEvent, status) << "not the refused call's to empty";
  // The earlier status registration still needs the thread, so undoing the refused call must not
  // stop it.
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, thread);

  tHWEvent* valid = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  // The refused call offered a second record for the filled status slot, which may have left
  // ASSERT lines. They are dropped so that the check below speaks for the valid registration
  // alone.
  trace.Clear();
  EXPECT_EQ(KestrelRegisterEvent(kbd, valid), QD_SUCCESS);
  // Had the key slot kept the refused record, this registration would have met a filled slot and
  // left a record there that the host had discarded.
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, valid);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
  EXPECT_EQ(Started(), 1);
}

// On the PS/2 bus a registration fills its slot but starts no thread.
TEST_F(Registration, Ps2DevicesGetNoThreadOfTheirOwn) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_PS2);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  EXPECT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, reg);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);
  tEvent key = world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY);
  // This empties the device's last slot, yet the answer is not QD_SUCCESS as for a USB keyboard,
  // because there is no thread to stop.
  EXPECT_EQ(KestrelUnregisterEvent(kbd, &key), QD_MORE_PROCESSING_REQUIRED);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, nullptr);
  EXPECT_EQ(Started(), 0);
}

// QD_SUCCESS from a withdrawal does not by itself mean that something was emptied or stopped: read
// complete gives it and changes nothing. The unknown code gives QD_DEVICE_NOT_CAPABLE here,
// whereas registering the same code gives QD_INVALID_EVENT.
TEST_F(Registration, WithdrawalsThatEmptyNoSlot) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  HANDLE thread = KSTRDEVINFO(kbd)->hNotificationThread;
  const struct {
    ULONG code;
    QDSTATUS status;
  } cases[] = {
      {QD_EVENT_READ_COMPLETE, QD_SUCCESS},
      {kUnknownKeyboardEvent, QD_DEVICE_NOT_CAPABLE},
  };
  for (const auto& c : cases) {
    tEvent withdrawal = world.Withdrawal(kbd, c.code);
    EXPECT_EQ(KestrelUnregisterEvent(kbd, &withdrawal), c.status);
    EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, reg);
    EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, thread);
  }
  EXPECT_TRUE(trace.Contains("KestrelUnregisterEvent - Event:33554437 NOT SUPPORTED.\n"));
}

TEST_F(Registration, ReceiverStatusRunsTheReceiverRoutine) {
  // With the keyboard routine taken out, the start counted below can only come from the receiver
  // routine.
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, NULL);
  tDevice* rcv = world.AddDevice(QD_DEVICETYPE_RECEIVER, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_RECEIVER_STATUS}});
  EXPECT_EQ(KestrelRegisterEvent(rcv, reg), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(rcv)->pStatusEvent, reg);
  ASSERT_TRUE(WaitStarted(1));
  tEvent status = world.Withdrawal(rcv, QD_EVENT_RECEIVER_STATUS);
  // Status was the receiver's one filled slot, so this withdrawal stops the thread and reports
  // QD_SUCCESS.
  EXPECT_EQ(KestrelUnregisterEvent(rcv, &status), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(rcv)->hNotificationThread, nullptr);
}

// A registration whose thread cannot start ends in failure like any other: the host
// discards it, so its slots are emptied again; the next registration tries again.
TEST_F(Registration, FailedThreadStartEmptiesTheSlotsAndALaterRegistrationRetries) {
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  // Taken before the attempt: a stop event made for a thread that then cannot be created must be
  // closed again, or the count would stay one higher.
  size_t handles = kwin32::LiveHandleCount();
  kwin32::FailNext("CreateThread", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(KestrelRegisterEvent(kbd, reg), QD_LOW_RESOURCES);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hStopThreadEvent, nullptr);
  EXPECT_EQ(kwin32::LiveHandleCount(), handles);

  // A thread needs a stop event and a thread object. This covers the failure of the other creation
  // call, which gives the same status.
  kwin32::FailNext("CreateEventA", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(KestrelRegisterEvent(kbd, reg), QD_LOW_RESOURCES);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);

  // No failure is armed any more, so the same record goes through. This works because the failed
  // calls left no handle in the thread field that would look like a running thread.
  EXPECT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  EXPECT_TRUE(WaitStarted(1));
}

TEST_F(Registration, ThreadThatIgnoresItsStopEventIsTerminatedAfterTheGrace) {
  // Armed before the registration, since the thread may reach its wait as soon as it is started.
  iotest::ArmStubbornRoutines();
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, &iotest::StubbornRoutine);
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  ASSERT_TRUE(WaitStarted(1));
  // The module clears its field when it closes the handle, so the value is kept here to check
  // afterwards that the handle really was closed.
  HANDLE thread = KSTRDEVINFO(kbd)->hNotificationThread;
  tEvent key = world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY);
  // The caller gets the same QD_SUCCESS as after a graceful stop; the trace tells the two apart.
  // The call blocks for the whole grace period first.
  EXPECT_EQ(KestrelUnregisterEvent(kbd, &key), QD_SUCCESS);
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread refuse to stop. Terminate it.\n"));
  // An ASSERT line contains the text of its condition, so a failed check on bStatus would be
  // visible by that name.
  EXPECT_FALSE(trace.Contains("bStatus"));
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hStopThreadEvent, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);  // closed by the module
  // Released last: released any earlier, the routine could end by itself within the grace period
  // and the terminating branch would not be taken.
  iotest::ReleaseStubbornRoutines();
}

TEST_F(Registration, CleanupStopsTheThreadFreesHidDataAndClosesTheDriver) {
  iotest::DriverAtPath dev;
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB, dev.path);
  KSTRDEVINFO(kbd)->hDevice = dev.Open();
  // Cleanup has to hand this pointer to the host's release operation, whose calls the world
  // counts, and then clear the field so that a second cleanup does not release it again.
  KSTRDEVINFO(kbd)->pPreparsedData = (PVOID)0x1234;
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_EQ(KestrelRegisterEvent(kbd, reg), QD_SUCCESS);
  ASSERT_TRUE(WaitStarted(1));
  // Counted while the thread, its stop event and the driver are all open, which gives the three
  // handles subtracted below.
  size_t handles = kwin32::LiveHandleCount();

  EXPECT_TRUE(KestrelDeviceCleanup(kbd));
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hStopThreadEvent, nullptr);
  EXPECT_EQ(KSTRDEVINFO(kbd)->pPreparsedData, nullptr);
  // A closed driver is marked with INVALID_HANDLE_VALUE, but a cleaned-up thread field becomes
  // NULL. In the thread field INVALID_HANDLE_VALUE would mean that connect should restart it.
  EXPECT_EQ(KSTRDEVINFO(kbd)->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(world.freedPreparsedData.load(), 1);
  EXPECT_EQ(kwin32::LiveHandleCount(), handles - 3);  // thread, stop event, driver
  EXPECT_EQ(KSTRDEVINFO(kbd)->pKeyEvent, reg);        // registrations are the host's business

  // Without the host's release operation the data stays where it is.
  world.api.pHidD_FreePreparsedData = NULL;
  KSTRDEVINFO(kbd)->pPreparsedData = (PVOID)0x1234;
  // By now the thread and the driver are gone, so this also shows that cleaning up a device twice
  // is allowed and still returns TRUE.
  EXPECT_TRUE(KestrelDeviceCleanup(kbd));
  EXPECT_EQ(KSTRDEVINFO(kbd)->pPreparsedData, (PVOID)0x1234);
  KSTRDEVINFO(kbd)->pPreparsedData = NULL;
}

// The rows show which device counts: the second event is compared with the device passed in, and
// the first event's device is not looked at. In the first row event a belongs to the other
// keyboard and the answer is still TRUE; in the last row it is event b that does, and the answer
// is FALSE.
TEST(EventCompatibility, SameDeviceAndSameCode) {
  ModuleWorld world;
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tDevice* other = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  const struct {
    const char* name;
    tEvent a;
    tEvent b;
    BOOL compatible;
  } cases[] = {
      {"same", world.Withdrawal(other, QD_EVENT_KEYBOARD_KEY), world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY), TRUE},
      {"other code", world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY), world.Withdrawal(kbd, QD_EVENT_KEYBOARD_WHEEL),
       FALSE},
      {"other device", world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY), world.Withdrawal(other, QD_EVENT_KEYBOARD_KEY),
       FALSE},
  };
  // Copied and not bound by const reference, so that the addresses passed on are those of
  // modifiable events.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KestrelEvaluateEventCompatibility(kbd, &c.a, &c.b), c.compatible);
  }
}

TEST(BadInput, NullArgumentsAreRefusedWithoutACrash) {
  ModuleWorld world;
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB);
  tHWEvent* reg = world.Registration({{QD_EVENT_KEYBOARD_KEY}});
  tEvent key = world.Withdrawal(kbd, QD_EVENT_KEYBOARD_KEY);
  EXPECT_EQ(KestrelRegisterEvent(NULL, reg), QD_INVALID_PARAMETER);
  EXPECT_EQ(KestrelRegisterEvent(kbd, NULL), QD_INVALID_PARAMETER);
  EXPECT_EQ(KestrelUnregisterEvent(NULL, &key), QD_INVALID_PARAMETER);
  EXPECT_EQ(KestrelUnregisterEvent(kbd, NULL), QD_INVALID_PARAMETER);
  EXPECT_FALSE(KestrelEvaluateEventCompatibility(kbd, NULL, &key));
  // Unlike the calls above, cleanup treats a missing device as nothing to do and reports success.
  EXPECT_TRUE(KestrelDeviceCleanup(NULL));
}

// Disconnect stops exactly the running threads and closes their drivers; connect
// reopens those drivers and restarts exactly those threads.
TEST_F(Registration, DisconnectThenConnectRestartsExactlyTheStoppedThreads) {
  iotest::DriverAtPath kbdDriver, rcvDriver, idleDriver;
  tDevice* kbd = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB, kbdDriver.path);
  tDevice* rcv = world.AddDevice(QD_DEVICETYPE_RECEIVER, QD_USB, rcvDriver.path);
  tDevice* idle = world.AddDevice(QD_DEVICETYPE_KEYBOARD, QD_USB, idleDriver.path);
  for (auto [d, drv] : {std::pair{kbd, &kbdDriver}, std::pair{rcv, &rcvDriver}, std::pair{idle, &idleDriver}})
    KSTRDEVINFO(d)->hDevice = drv->Open();
  // The same handle value after disconnect and after connect shows that the idle device's driver
  // was neither closed nor reopened.
  HANDLE idleHandle = KSTRDEVINFO(idle)->hDevice;
  ASSERT_EQ(KestrelRegisterEvent(kbd, world.Registration({{QD_EVENT_KEYBOARD_KEY}})), QD_SUCCESS);
  ASSERT_EQ(KestrelRegisterEvent(rcv, world.Registration({{QD_EVENT_RECEIVER_STATUS}})), QD_SUCCESS);
  ASSERT_TRUE(WaitStarted(2));

  int stoppedBefore = iotest::Routines().stoppedByEvent.load();
  EXPECT_TRUE(KestrelDisconnect());
  EXPECT_EQ(iotest::Routines().stoppedByEvent.load(), stoppedBefore + 2);
  for (tDevice* d : {kbd, rcv}) {
    // INVALID_HANDLE_VALUE is the mark disconnect leaves for connect: this device had a thread and
    // gets it back. NULL, as on the idle device, means there was none to restart.
    EXPECT_EQ(KSTRDEVINFO(d)->hNotificationThread, INVALID_HANDLE_VALUE);
    EXPECT_EQ(KSTRDEVINFO(d)->hStopThreadEvent, nullptr);
    EXPECT_EQ(KSTRDEVINFO(d)->hDevice, INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(KSTRDEVINFO(idle)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(idle)->hDevice, idleHandle);
  EXPECT_EQ(trace.Count("KestrelDisconnect - Thread Stopped.\n"), 2u);
  // This line is traced once for each of the three listed devices, the idle one included, whereas
  // the line above it is traced for the two threads that really stopped.
  EXPECT_EQ(trace.Count("Thread to be stopped.\n"), 3u);

  // A registration while disconnected starts nothing: connect does.
  tHWEvent* roller = world.Registration({{QD_EVENT_KEYBOARD_WHEEL}});
  // The roller slot is filled and the call succeeds, but the mark in the thread field is not NULL,
  // so the registration leaves the start to connect.
  EXPECT_EQ(KestrelRegisterEvent(kbd, roller), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(kbd)->hNotificationThread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Started(), 2);

  EXPECT_TRUE(KestrelConnect());
  // Two starts before the disconnect and two restarts. A start by the roller registration or for
  // the idle device would make the final count larger than 4.
  ASSERT_TRUE(WaitStarted(4));
  for (tDevice* d : {kbd, rcv}) {
    EXPECT_TRUE(Running(d));
    EXPECT_NE(KSTRDEVINFO(d)->hDevice, INVALID_HANDLE_VALUE);
  }
  // One open by the test and one by connect; the idle driver keeps its single open.
  EXPECT_EQ(simdrv::Opens(kbdDriver.driver).size(), 2u);
  EXPECT_EQ(simdrv::Opens(rcvDriver.driver).size(), 2u);
  EXPECT_EQ(simdrv::Opens(idleDriver.driver).size(), 1u);
  EXPECT_EQ(KSTRDEVINFO(idle)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(idle)->hDevice, idleHandle);
  EXPECT_EQ(Started(), 4);
}
