// Keyboard information through the whole path: the simulated keyboard reports,
// the notification thread reads, the handler keeps the host's list and sends
// the clients their events.
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "TestSupport.h"

namespace ps2test {
namespace {

constexpr USHORT kReportedCordless = 0x25;   // PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD as the keyboard numbers it
constexpr USHORT kReportedCordlessB = 0x26;  // PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD_B

// Packs an event as the clients receive it, with the value in the upper 16 bits and the kind in
// the lower: Status(3, 0x0001) is 0x00030001.
ULONG Status(ULONG value, ULONG kind) { return (value << 16) | kind; }

// SetUp returns only after the first report has been handled, so each test starts with a receiver
// and its linked keyboard already in the host's list.
class Ps2ReceiverTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, kReportedCordless);
    StartLink();
    receiver = Ps2Device(QD_DEVICETYPE_RECEIVER);
    keyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
    ASSERT_NE(receiver, nullptr);
    ASSERT_NE(keyboard, nullptr);
  }
  tDevice* receiver = nullptr;
  tDevice* keyboard = nullptr;
};

TEST_F(Ps2ReceiverTest, TheFirstReportCreatesTheReceiverAndItsCordlessKeyboardLinked) {
  EXPECT_EQ(KSTRDEVINFO(receiver)->ulDeviceID, PRODUCT_PS2_MODEL_RECEIVER);
  EXPECT_EQ(KSTRDEVINFO(receiver)->ulSubDeviceID, PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD);
  EXPECT_EQ(receiver->Model, PRODUCT_MODEL_PS2_RECEIVER);
  // The reported model belongs to the receiver alone. The keyboard's record carries 0 there and is
  // told apart by the sub-model, which both records share.
  EXPECT_EQ(KSTRDEVINFO(keyboard)->ulDeviceID, 0u);
  EXPECT_EQ(KSTRDEVINFO(keyboard)->ulSubDeviceID, PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD);
  EXPECT_EQ(keyboard->Model, PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD);
  EXPECT_EQ(keyboard->ParentDUID, receiver->DUID);
  // With both devices present, the module's current PS/2 device is the keyboard and not the
  // receiver.
  EXPECT_EQ(ksMain.pPS2Device, keyboard);
  EXPECT_EQ(SimHostCallsOf(host, "DeviceShow").size(), 2u);
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2ReceiverTest, TheSameReportAgainOnlyConfirmsBothDevices) {
  size_t creates = SimHostCallsOf(host, "DeviceCreate").size();
  size_t shows = SimHostCallsOf(host, "DeviceShow").size();
  // Cleared by hand, so that only the repeated report can set the two flags again.
  receiver->bActive = FALSE;
  keyboard->bActive = FALSE;
  Report();
  EXPECT_TRUE(receiver->bActive);
  EXPECT_TRUE(keyboard->bActive);
  EXPECT_EQ(SimHostCallsOf(host, "DeviceCreate").size(), creates);
  EXPECT_EQ(SimHostCallsOf(host, "DeviceShow").size(), shows);
}

TEST_F(Ps2ReceiverTest, AnotherCordlessKeyboardReplacesTheOldOneWhileTheThreadHeldIt) {
  // The record is gone after the report, so the test keeps its DUID and must not touch the old
  // pointer any more.
  ULONGLONG oldKeyboard = keyboard->DUID;
  simps2::SetSubModel(kReportedCordlessB);
  Report();
  // The dispatcher held the old keyboard with its remove lock; it let go first.
  EXPECT_EQ(SimHostFindDevice(host, oldKeyboard), nullptr);
  std::vector<SimCall> removals = SimHostCallsOf(host, "DeviceRemove");
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].args[1], oldKeyboard);
  EXPECT_EQ(removals[0].args[2], (ULONGLONG)QD_REMOVE_NOT_FOUND);
  tDevice* pNew = Ps2Device(QD_DEVICETYPE_KEYBOARD);
  ASSERT_NE(pNew, nullptr);
  EXPECT_EQ(KSTRDEVINFO(pNew)->ulSubDeviceID, PRODUCT_SUBID_PS2_CORDLESS_KEYBOARD_B);
  EXPECT_EQ(pNew->ParentDUID, receiver->DUID);
  EXPECT_EQ(ksMain.pPS2Device, pNew);
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
  // The next report finds the new pair.
  Report();
  EXPECT_TRUE(trace.Contains("pKbd:0x"));
  EXPECT_EQ(Ps2Devices().size(), 2u);
}

TEST_F(Ps2ReceiverTest, AnUnknownCordlessKeyboardLeavesTheReceiverAlone) {
  ULONGLONG oldKeyboard = keyboard->DUID;
  // Values below 0x20 are not renumbered, so the host is told the same 0x1F that the keyboard
  // reported.
  simps2::SetSubModel(0x1F);
  Report();
  EXPECT_EQ(SimHostFindDevice(host, oldKeyboard), nullptr);
  std::vector<SimCall> reports = SimHostCallsOf(host, "DeviceReportUnsupported");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args[0], 4u);
  EXPECT_EQ(reports[0].args[1], 0x1Fu);
  EXPECT_EQ(Ps2Devices().size(), 1u);
  // With its keyboard removed, the receiver takes over as the current device.
  EXPECT_EQ(ksMain.pPS2Device, receiver);
}

TEST_F(Ps2ReceiverTest, TheLockProtocolAsATable) {
  simhost::SimClient* client = Watch(receiver, QD_EVENT_RECEIVER_STATUS);
  // Each status goes out in a report of its own. Bit 7 makes the others count: bit 1 is the
  // request (0x0302), bit 2 device locked (0x0303, only after an earlier request) and bit 3 the
  // lock itself (0x0301 with 1 for locked, 2 for unlocked). So 0x82 then 0x84 gives 0x0302 and
  // 0x0303, while 0x86 brings both bits at once and gives only 0x0302.
  struct Case {
    const char* name;
    std::vector<ULONG> statuses;
    std::vector<ULONG> events;
    BOOL bLockStateAfter;
  } cases[] = {
      {"request then device locked", {0x82, 0x84}, {Status(0, 0x0302), Status(0, 0x0303)}, FALSE},
      {"request and device locked at once", {0x86}, {Status(0, 0x0302)}, FALSE},
      {"locked then unlocked", {0x88, 0x80}, {Status(1, 0x0301), Status(2, 0x0301)}, FALSE},
      {"locked twice", {0x88, 0x88}, {Status(1, 0x0301)}, TRUE},
      // Bit 3 falls with the device-locked report: the unlock comes before 0x0303.
      {"full protocol",
       {0x82, 0x88, 0x84},
       {Status(0, 0x0302), Status(1, 0x0301), Status(2, 0x0301), Status(0, 0x0303)},
       FALSE},
      {"device locked without a request", {0x84}, {}, FALSE},
      {"bits without bit 7", {0x0E}, {}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one receiver. A request left over from an earlier row could make "device
    // locked without a request" send 0x0303.
    KSTRDEVINFO(receiver)->bLockState = FALSE;
    KSTRDEVINFO(receiver)->bLockRequest = FALSE;
    size_t before = Received(client).size();
    for (ULONG status : c.statuses) {
      simps2::SetStatus(status);
      Report();
    }
    std::vector<ULONG> got = Received(client);
    // Compares only what this row added, since the client keeps everything it has received so far.
    EXPECT_EQ(std::vector<ULONG>(got.begin() + before, got.end()), c.events);
    EXPECT_EQ(KSTRDEVINFO(receiver)->bLockState, c.bLockStateAfter);
  }
}

TEST_F(Ps2ReceiverTest, BatteryChannelAndSecureStateReachTheKeyboardsClient) {
  simhost::SimClient* client = Watch(keyboard, QD_EVENT_KEYBOARD_STATUS);
  simhost::SimClient* receiverClient = Watch(receiver, QD_EVENT_RECEIVER_STATUS);
  simps2::SetBattery(3);
  simps2::SetChannel(1);
  Report();
  // One report can carry several changes, and the battery event comes before the channel event.
  EXPECT_EQ(Received(client), (std::vector<ULONG>{Status(3, 0x0001), Status(1, 0x0002)}));
  EXPECT_EQ(keyboard->ulBattery, 3u);
  EXPECT_EQ(keyboard->ulStatusValid, 3u);
  // Battery 3 -> 0: the event carries the level kept from before.
  simps2::SetBattery(0);
  Report();
  EXPECT_EQ(Received(client).back(), Status(3, 0x0001));
  EXPECT_EQ(keyboard->ulBattery, 3u);
  // Secure state: bit 15 makes bits 8, 9 and 11 count; the secure request is
  // reported on its rising edge only.
  size_t before = Received(client).size();
  simps2::SetStatus(0x8000 | 0x0100 | 0x0200);
  Report();
  // The second report carries the same bits and must add nothing, which is why each event is
  // expected once for two reports.
  Report();
  std::vector<ULONG> got = Received(client);
  EXPECT_EQ(std::vector<ULONG>(got.begin() + before, got.end()),
            (std::vector<ULONG>{Status(1, 0x0202), Status(1, 0x0203)}));
  // The secure request also reaches the receiver's client, with value 1, where the plain lock
  // request of the table above carries 0.
  EXPECT_EQ(Received(receiverClient), (std::vector<ULONG>{Status(1, 0x0302)}));
  EXPECT_TRUE(keyboard->bSecured);
  EXPECT_TRUE(keyboard->bUserAct);
}

TEST_F(Ps2ReceiverTest, ASecureLockRequestReadsTheKeyForTheKeyboardsStatusClient) {
  const std::string key = "99SS88DD77FF66GG";
  ASSERT_TRUE(simps2::SetCryptoKey(key));
  simhost::SimClient* status = Watch(keyboard, QD_EVENT_KEYBOARD_STATUS);
  simhost::SimClient* receiverClient = Watch(receiver, QD_EVENT_RECEIVER_STATUS);
  simps2::SetStatus(0x8000 | 0x0200);
  Report();
  EXPECT_EQ(Received(receiverClient), (std::vector<ULONG>{Status(1, 0x0302)}));
  // The read runs on the worker thread, four commands of at least 300 ms each.
  ASSERT_TRUE(simhost::ClientWaitReceived(status, 2, testsupport::kWaitLimitMs));
  std::vector<simhost::ReceivedEvent> events = simhost::ClientReceived(status);
  EXPECT_EQ(events[0].ulEventData, Status(1, 0x0202));
  // The value is the length of the data: 16 characters and the terminating zero make 17, and the
  // zero is part of what the client receives.
  EXPECT_EQ(events[1].ulEventData, Status(17, 0x0204));
  EXPECT_EQ(events[1].ulDataSize, 17u);
  EXPECT_EQ(std::string(events[1].data.begin(), events[1].data.end()), key + std::string(1, '\0'));
  EXPECT_EQ(simps2::Commands().size(), 2u + 4u);  // opening, information, four blocks
  // Only the status client of the keyboard hears of the key.
  for (const simhost::ReceivedEvent& event : simhost::ClientReceived(receiverClient)) EXPECT_TRUE(event.data.empty());
  EXPECT_EQ(trace.Assertions(), 0u);
}

TEST_F(Ps2ReceiverTest, FLockChangesFollowTheRequestAndTheSettleRule) {
  simhost::SimClient* status = Watch(keyboard, QD_EVENT_KEYBOARD_STATUS);
  simhost::SimClient* keys = Watch(keyboard, QD_EVENT_KEYBOARD_KEY);
  // The order of the rows matters, because a change is measured against the state last taken over.
  // The third row moves it to 1, the fourth back to 0, and the fifth reports 0 again and so stays
  // quiet. A change shortly after somebody set F-Lock is held back, so 200 ms gives no event and
  // 800 ms does, unless the setter is ~0, which stands for nobody. An accepted change sends one
  // status event and two key events.
  struct Case {
    const char* name;
    BOOL bRequested;
    DWORD agoMs;
    ULONGLONG setter;
    ULONG flock;
    std::vector<ULONG> statusEvents;
    std::vector<ULONG> keyEvents;
  } cases[] = {
      {"not requested", FALSE, 5000, 7, 1, {}, {}},
      {"set 200 ms ago", TRUE, 200, 7, 0, {}, {}},
      {"set 200 ms ago by nobody", TRUE, 200, ~0ull, 1, {Status(1, 0x0201)}, {0x1090040, 0x2090040}},
      {"set 800 ms ago", TRUE, 800, 7, 0, {Status(0, 0x0201)}, {0x1090040, 0x2090040}},
      {"unchanged", TRUE, 800, 7, 0, {}, {}},
  };
  // The elapsed time is read on the real clock here, so the margins hold.
  double scale = kwin32::TimeScale();
  kwin32::SetTimeScale(1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t statusBefore = Received(status).size();
    size_t keysBefore = Received(keys).size();
    ksMain.bFLockRequested = c.bRequested;
    host->pDeviceArea->ullFLockOwner = c.setter;
    // The subtraction is unsigned, so the elapsed time still comes out right when the tick counter
    // has just wrapped past zero.
    host->pDeviceArea->ulFLockTick = GetTickCount() - c.agoMs;
    simps2::SetFLock(c.flock);
    Report();
    std::vector<ULONG> gotStatus = Received(status);
    std::vector<ULONG> gotKeys = Received(keys);
    EXPECT_EQ(std::vector<ULONG>(gotStatus.begin() + statusBefore, gotStatus.end()), c.statusEvents);
    EXPECT_EQ(std::vector<ULONG>(gotKeys.begin() + keysBefore, gotKeys.end()), c.keyEvents);
  }
  kwin32::SetTimeScale(scale);
}

TEST_F(Ps2ReceiverTest, AReportWithoutAModelStillRunsTheStatusSteps) {
  simhost::SimClient* client = Watch(keyboard, QD_EVENT_KEYBOARD_STATUS);
  // Model 0 skips the part that finds or creates devices, but the records already known stay, and
  // the channel change still reaches the keyboard's client.
  simps2::SetModel(0);
  simps2::SetChannel(1);
  size_t creates = SimHostCallsOf(host, "DeviceCreate").size();
  Report();
  EXPECT_EQ(Received(client), (std::vector<ULONG>{Status(1, 0x0002)}));
  EXPECT_EQ(SimHostCallsOf(host, "DeviceCreate").size(), creates);
}

using Ps2InfoTest = Ps2Test;

TEST_F(Ps2InfoTest, SubModelsAreRenumberedAsTheProductTableCountsThem) {
  // Sub-model 0 creates no device, so the table starts from an empty list.
  simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0);
  StartLink();
  struct Case {
    USHORT reported;
    ULONG handled;
  } cases[] = {{0x25, 0x45}, {0x65, 0xA5}, {0x1F, 0x1F}, {0x20, 0x40}, {0x5F, 0x7F}, {0x60, 0xA0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    simps2::SetSubModel(c.reported);
    Report();
    EXPECT_TRUE(
        trace.Contains("Current PS2KbdOnKeyboardInfo - Model:18 - SubModel:" + std::to_string(c.handled) + " "));
  }
}

TEST_F(Ps2InfoTest, NoSubModelMeansNothingIsCreatedAndNothingKept) {
  simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0);
  StartLink();
  Report();
  EXPECT_TRUE(Ps2Devices().empty());
  // One line comes from the report that opened the link and one from the explicit report.
  EXPECT_EQ(trace.Count("PS2KbdOnKeyboardInfo - Unsupported device."), 2u);
  // A refused report is not stored as the previous one, so the buffer stays all zero.
  for (BYTE b : ksMain.PreviousInfo) EXPECT_EQ(b, 0);
}

TEST_F(Ps2InfoTest, AnUnlistedModelIsReportedUnsupported) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_UNLISTED, 3);
  StartLink();
  EXPECT_TRUE(Ps2Devices().empty());
  std::vector<SimCall> reports = SimHostCallsOf(host, "DeviceReportUnsupported");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].args[0], 2u);
  // The sub-model sits in the second byte, above the model. 3 is below 0x20 and so arrives without
  // renumbering.
  EXPECT_EQ(reports[0].args[1], (3u << 8) | PRODUCT_PS2_MODEL_UNLISTED);
}

TEST_F(Ps2InfoTest, ACordedKeyboardAloneGetsNoStatusEventsAndNoReceiverIsRead) {
  simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
  StartLink();
  tDevice* pKeyboard = Ps2Device(QD_DEVICETYPE_KEYBOARD);
  ASSERT_NE(pKeyboard, nullptr);
  simhost::SimClient* client = Watch(pKeyboard, QD_EVENT_KEYBOARD_STATUS);
  // Both changes would give events on a receiver's keyboard, so the empty list below shows that a
  // lone corded keyboard gets none.
  simps2::SetBattery(5);
  simps2::SetChannel(1);
  // A receiver status with no receiver known: its branches run without one.
  simps2::SetStatus(0x80 | 0x02 | 0x08 | 0x04);
  Report();
  EXPECT_TRUE(Received(client).empty());
  EXPECT_EQ(trace.Count("ASSERT> PS2KbdOnReceiverStatus"), 1u);  // the request without a receiver
  // The missing receiver is noticed once, for the request bit, and the lock and device-locked bits
  // in the same status must not try to read its record.
  EXPECT_FALSE(trace.Contains("KSTRDEVINFO( pReceiver ) != NULL"));
}

}  // namespace
}  // namespace ps2test
