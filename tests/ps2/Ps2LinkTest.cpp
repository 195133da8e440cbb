// The link to the filter driver: open, registration, the record reads and their
// dispatch, the stop, and the driver's failures.
#include "KestrelLockIds.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "TestSupport.h"

namespace ps2test {
namespace {

using Ps2LinkTest = Ps2Test;

constexpr DWORD kLimit = testsupport::kWaitLimitMs;

// A failed start must leave the state as if it had never run: the driver handle at
// INVALID_HANDLE_VALUE, the event at null and no handle beyond those counted for the fixture. The
// stop then reports success without trying to unregister.
TEST_F(Ps2LinkTest, WithoutTheDriverNothingOpensAndTheStopDoesNothing) {
  simps2::Uninstall();
  EXPECT_FALSE(PS2KbdStartThread());
  EXPECT_TRUE(trace.Contains("PS2KbdStartThread - No Keyboard Driver Interface."));
  EXPECT_EQ(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ksMain.hPS2KbdInfoReceived, nullptr);
  EXPECT_EQ(kwin32::LiveHandleCount(), worldHandles);
  EXPECT_TRUE(PS2KbdStop());
  EXPECT_FALSE(trace.Contains("Unregister PS/2"));
}

TEST_F(Ps2LinkTest, StartSendsTheOpeningCommandThenAsksTheCordedKeyboardAndShowsIt) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  EXPECT_TRUE(simps2::Registered());
  // The order is part of the check: the opening command goes out first, and the information
  // request that makes the keyboard known follows.
  EXPECT_EQ(simps2::Commands(), (std::vector<ULONG>{PS2_CMD_OPENING, PS2_CMD_INFO_REQUEST}));
  // The driver is opened as a synchronous handle.
  ASSERT_EQ(simps2::OpenCount(), 1u);

  std::vector<tDevice*> devices = Ps2Devices();
  ASSERT_EQ(devices.size(), 1u);
  tDevice* pKeyboard = devices[0];
  EXPECT_EQ(pKeyboard->DeviceType, QD_DEVICETYPE_KEYBOARD);
  EXPECT_EQ(pKeyboard->Model, PRODUCT_MODEL_PS2_CORDED_KEYBOARD);
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->ulDeviceID, PRODUCT_PS2_MODEL_CORDED_KEYBOARD);
  EXPECT_EQ(KSTRDEVINFO(pKeyboard)->ulSubDeviceID, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  EXPECT_EQ(ksMain.pPS2Device, pKeyboard);
  std::vector<SimCall> creates = SimHostCallsOf(host, "DeviceCreate");
  ASSERT_EQ(creates.size(), 1u);
  // The arguments are checked by position: 0 is the lock id, 5 the connection type and 6 the size
  // of the device extension.
  EXPECT_EQ(creates[0].args[0], (ULONGLONG)LOCK_PS2KbdProcessDevices);
  EXPECT_EQ(creates[0].args[5], (ULONGLONG)QD_PS2);
  EXPECT_EQ(creates[0].args[6], (ULONGLONG)KSTRDEVINFO_SIZE);
  std::vector<SimCall> shows = SimHostCallsOf(host, "DeviceShow");
  ASSERT_EQ(shows.size(), 1u);
  // Compared as vectors, so the order of the functions and events counts as well as their values.
  EXPECT_EQ(shows[0].functions,
            (std::vector<ULONG>{0x4, 0x5, 0x3000000, 0x7, 0x2000000, 0x2000001, 0x3000003, 0x2000002, 0x2000003}));
  EXPECT_EQ(shows[0].events, (std::vector<ULONG>{0x2, 0x2000000, 0x2000001, 0x2000002, 0x3000000}));

  // Open already: nothing is sent again.
  EXPECT_TRUE(PS2KbdStartThread());
  // Still the two commands of the first start; the second call returned TRUE without sending more.
  EXPECT_EQ(simps2::Commands().size(), 2u);
  EXPECT_EQ(trace.Assertions(), 0u);

  EXPECT_TRUE(PS2KbdStop());
  EXPECT_FALSE(simps2::Registered());
  EXPECT_EQ(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ksMain.hPS2KbdNotifThread, nullptr);
  EXPECT_EQ(ksMain.hPS2CmdMutex, nullptr);
  // The stop must give back the driver handle, the thread and the mutex; the count returning to
  // the fixture's figure shows that no other handle was left open either.
  EXPECT_EQ(kwin32::LiveHandleCount(), worldHandles);
  // The devices stay; their callers remove them.
  EXPECT_EQ(Ps2Devices().size(), 1u);
  EXPECT_TRUE(trace.Contains("KestrelPS2NotificationThread - Normal Thread ending."));
}

TEST_F(Ps2LinkTest, TheValueTheDriverHandsBackNamesEveryReadAndTheUnregistration) {
  simps2::Switches switches;
  // Set before the link starts, because the driver hands this value back during the registration.
  switches.registrationValue = 0x5A5A0001;
  simps2::SetSwitches(switches);
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  EXPECT_EQ(ksMain.hPS2KbdDriverEvent, 0x5A5A0001u);
  // The keyboard becomes known only through a record that was read, so its presence shows that the
  // reads were accepted under the returned value.
  EXPECT_EQ(Ps2Devices().size(), 1u);
  PS2KbdStop();
  EXPECT_FALSE(simps2::Registered());
  EXPECT_EQ(trace.Assertions(), 0u);
}

// The registration takes place on the notification thread, so the refusal shows in the trace and
// not at the call that starts the link.
TEST_F(Ps2LinkTest, ARefusedRegistrationEndsTheThreadAndTheStopStillCloses) {
  simps2::Switches switches;
  switches.refuseRegistration = true;
  simps2::SetSwitches(switches);
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  PS2KbdStartThread();
  // Waits for the thread's end before looking further; until then an empty device list would prove
  // nothing.
  EXPECT_TRUE(trace.WaitFor("KestrelPS2NotificationThread - Exit."));
  EXPECT_TRUE(trace.Contains("Register to PS/2 keyboard driver status 0"));
  EXPECT_TRUE(Ps2Devices().empty());
  PS2KbdStop();
  // The thread ended by itself, but the driver handle stayed open until this stop.
  EXPECT_EQ(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
}

TEST_F(Ps2LinkTest, AFailedReadLosesNoRecordAndTheNextSignalReadsIt) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  simps2::Switches switches;
  // Set only after the link is up, so the one failure hits the next record and not the answer that
  // created the keyboard.
  switches.failReads = 1;
  simps2::SetSwitches(switches);
  size_t before = Dispatched();
  simps2::SendInfo();
  ASSERT_TRUE(trace.WaitFor("KestrelPS2NotificationThread - Failed to get event data."));
  // The failed read took nothing off the driver's queue, and nothing was dispatched, so the count
  // taken before both sends still holds.
  EXPECT_EQ(simps2::QueuedRecords(), 1u);
  simps2::SendInfo();
  // One signal per record: the second signal reads the first record, the driver
  // sets the event again for the second.
  ASSERT_TRUE(WaitDispatched(before + 2));
  EXPECT_EQ(simps2::QueuedRecords(), 0u);
}

// The five records may all be queued before the thread wakes. Reaching five more dispatches with
// an empty queue shows that none is left stranded when signals run together.
TEST_F(Ps2LinkTest, RecordsQueuedTogetherAreReadOnePerSignal) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  size_t before = Dispatched();
  for (int i = 0; i < 5; ++i) simps2::SendInfo();
  ASSERT_TRUE(WaitDispatched(before + 5));
  EXPECT_EQ(simps2::QueuedRecords(), 0u);
}

// Held signals: the records wait as behind a busy reader, none is lost, and letting
// go reads them in order, one per signal.
TEST_F(Ps2LinkTest, RecordsWaitWhileTheSignalsAreHeldAndAreReadOnceLetGo) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  size_t before = Dispatched();
  size_t readBefore = simps2::RecordsRead();
  simps2::HoldSignals(true);
  for (int i = 0; i < 3; ++i) simps2::SendInfo();
  // Every thread asleep and nobody woken: the reader has not been told of them.
  ASSERT_TRUE(kwin32::WaitThreadsSettled(kLimit));
  EXPECT_EQ(simps2::QueuedRecords(), 3u);
  EXPECT_EQ(simps2::RecordsRead(), readBefore);
  simps2::HoldSignals(false);
  ASSERT_TRUE(WaitDispatched(before + 3));
  EXPECT_EQ(simps2::QueuedRecords(), 0u);
  EXPECT_EQ(simps2::RecordsRead(), readBefore + 3);
}

TEST_F(Ps2LinkTest, RecordsBeforeTheRegistrationWaitWithoutASignal) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  simps2::SendInfo();
  EXPECT_EQ(simps2::QueuedRecords(), 1u);
  StartLink();  // the first signal (the answer to 0x01) reads the old record first
  // An absolute count, unlike in the tests above: nothing was dispatched before the start, so the
  // two are the old record and the answer to the start's request.
  ASSERT_TRUE(WaitDispatched(2));
  EXPECT_EQ(simps2::QueuedRecords(), 0u);
}

TEST_F(Ps2LinkTest, UnknownEventsAndKeyEventsAreDroppedWithTheirLocksGivenBack) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  tDevice* pKeyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
  ASSERT_NE(pKeyboard, nullptr);
  size_t before = Dispatched();
  simps2::SendRecord(3, {});
  // The payload is two little-endian 32-bit values, the flag 0x02 and then the key 0x20.
  simps2::SendRecord(EV_Key, {0x02, 0, 0, 0, 0x20, 0, 0, 0});
  ASSERT_TRUE(WaitDispatched(before + 2));
  EXPECT_EQ(trace.Count("ASSERT> KestrelDispatchPs2KeyboardEvent"), 1u);
  EXPECT_EQ(trace.Count("KestrelDispatchPs2KeyboardEvent - EV_Key."), 1u);
  EXPECT_EQ(trace.Count("PS2KbdOnKeyboardInfo - Status"), 1u);  // the start's answer only
  // Each dispatch takes the keyboard's remove lock; a count other than zero here would mean that
  // one of the two paths returned without releasing it.
  EXPECT_EQ(pKeyboard->RemoveLock[UMD_KESTREL].lLock, 0);
}

// A half-failed start: the event and the mutex are closed again, but the driver handle stays open,
// and that is what a later start and the stop go by.
TEST_F(Ps2LinkTest, WithoutAThreadTheStartClosesItsObjectsAndTheStopOnlyTheDriver) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  kwin32::FailNext("CreateThread", 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(PS2KbdStartThread());
  EXPECT_NE(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ksMain.hPS2KbdInfoReceived, nullptr);
  EXPECT_EQ(ksMain.hPS2CmdMutex, nullptr);
  // The opening command goes out before the thread is created; the information request is not sent
  // without the thread.
  EXPECT_EQ(simps2::Commands(), (std::vector<ULONG>{PS2_CMD_OPENING}));
  // Degraded: the link counts as started until the stop.
  EXPECT_TRUE(PS2KbdStartThread());
  PS2KbdStop();
  // The registration belongs to the thread that never ran, so there is nothing to unregister and
  // the stop only closes the driver.
  EXPECT_FALSE(trace.Contains("Unregister PS/2"));
  EXPECT_EQ(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
}

}  // namespace
}  // namespace ps2test
