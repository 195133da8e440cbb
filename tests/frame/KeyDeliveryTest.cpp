// Key and roller events to their registrations, and what nobody consumed to the
// system through the host's device-control entry.
#include <gtest/gtest.h>

#include <optional>

#include "KestrelAtomic.h"
#include "KestrelCore.h"
#include "SimEvents.h"
#include "UsbWorld.h"

namespace {

constexpr ULONG kVolumeUp = 0x0C00E9;
// Must differ from every answer used in the tables, because rows compare their answer with it to
// decide whether to register.
constexpr QDSTATUS kNoRegistration = 0xFFFFFFFFu;  // row marker: the slot stays empty

// Holds one keyboard and the registrations and clients made for it. Tests place a registration
// straight into the device's slot instead of calling the module's register function, so delivery
// is tested apart from registering.
class KeyDeliveryTest : public usbtest::UsbWorld {
 protected:
  void SetUp() override {
    UsbWorld::SetUp();
    keyboard = NewDevice(QD_DEVICETYPE_KEYBOARD, 0x51, 0x50, "keyboard");
    ASSERT_NE(keyboard, nullptr);
  }
  void TearDown() override {
    // Unbinding comes first so that no registration is still bound to a client that has been
    // destroyed. Both loops run before the base teardown, since the registrations were created in
    // the host's main share.
    for (tHWEvent* pHWEvent : registrations) simhost::ClientUnbind(pHWEvent);
    for (simhost::SimClient* pClient : clients) simhost::ClientDestroy(pClient);
    UsbWorld::TearDown();
  }

  // A registration in the slot whose client answers `answer` to every event.
  simhost::SimClient* Register(tHWEvent* tKSTRDEVINFO::*pSlot, ULONG ulCode, QDSTATUS answer) {
    tHWEvent* pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{ulCode}});
    simhost::SimClient* pClient = simhost::ClientCreate("client");
    simhost::ClientBind(pClient, pHWEvent);
    simhost::ClientSetDefaultAnswer(pClient, answer);
    // Stored last, once the client is bound and its answer set, so whoever finds the slot filled
    // also finds a client ready to answer. pSlot is a pointer to member, which lets one helper
    // fill either the key or the roller slot.
    AtomicStore(KSTRDEVINFO(keyboard)->*pSlot, pHWEvent);
    registrations.push_back(pHWEvent);
    clients.push_back(pClient);
    return pClient;
  }
  std::vector<ULONG> EventData(simhost::SimClient* pClient) {
    // A null client stands for a row without a registration and reads as no events.
    return pClient != nullptr ? simhost::ClientReceivedData(pClient) : std::vector<ULONG>();
  }

  tDevice* keyboard = nullptr;
  // Keeps registrations whose slot has since been emptied, so teardown still reaches them.
  std::vector<tHWEvent*> registrations;
  std::vector<simhost::SimClient*> clients;
};

// KestrelOnKey hands the client's answer back unchanged, errors included, and an empty slot gives
// the same result as a client that declines. It sends nothing to the system itself.
TEST_F(KeyDeliveryTest, AKeyGoesToItsRegistrationAndItsAnswerSaysWhetherItGoesOn) {
  struct Row {
    const char* name;
    QDSTATUS answer;
    QDSTATUS result;
  } rows[] = {
      {"no registration", kNoRegistration, QD_MORE_PROCESSING_REQUIRED},
      {"consumed", QD_SUCCESS, QD_SUCCESS},
      {"left to others", QD_MORE_PROCESSING_REQUIRED, QD_MORE_PROCESSING_REQUIRED},
      {"client error", QD_CLIENT_UNLOADED, QD_CLIENT_UNLOADED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    simhost::SimClient* pClient = nullptr;
    if (row.answer != kNoRegistration) pClient = Register(&tKSTRDEVINFO::pKeyEvent, QD_EVENT_KEYBOARD_KEY, row.answer);
    EXPECT_EQ(KestrelOnKey(keyboard, kVolumeUp | KESTREL_KEY_PRESSED), row.result);
    // The pressed bit stays in the event data that the client receives.
    EXPECT_EQ(EventData(pClient), pClient ? std::vector<ULONG>{kVolumeUp | KESTREL_KEY_PRESSED} : std::vector<ULONG>{});
    EXPECT_TRUE(SimHostSystemInputs(host).empty()) << "the caller decides what goes to the system";
    // Empties the slot so that a row starts without a registration wherever it stands in the
    // table.
    AtomicStore(KSTRDEVINFO(keyboard)->pKeyEvent, nullptr);
  }
  // Without a device or an extension nobody can take the key.
  EXPECT_EQ(KestrelOnKey(nullptr, kVolumeUp | KESTREL_KEY_PRESSED), QD_MORE_PROCESSING_REQUIRED);
}

// The top bits of the code select the flags: 0x80000000 gives 0x8 (scan code), 0x40000000 gives
// 0x1 (extended), 0x10000000 gives 0x4 (character) unless the scan bit is set too, and a release
// adds 0x2. So 0x500000E9 released becomes 0x1 + 0x4 + 0x2 = 0x7, with 0xE9 in wScan and no
// virtual key.
TEST_F(KeyDeliveryTest, AForwardCodeBecomesOneKeyboardInput) {
  struct Row {
    ULONG code;
    BOOL down;
    USHORT vk;
    USHORT scan;
    ULONG flags;
  } rows[] = {
      {0x40000025, TRUE, 0x25, 0, 0x1},  // extended virtual key
      {0x40000025, FALSE, 0x25, 0, 0x3},
      {0x8000001D, TRUE, 0, 0x1D, 0x8},  // scan code
      {0x8000001D, FALSE, 0, 0x1D, 0xA},
      {0xC0000030, TRUE, 0, 0x30, 0x9},   // extended scan code (Volume Up, consumer table)
      {0x100000E9, TRUE, 0, 0xE9, 0x4},   // character
      {0x500000E9, FALSE, 0, 0xE9, 0x7},  // extended character, released
      {0x90000041, TRUE, 0, 0x41, 0x8},   // scan code wins over the character bit
      {0x00000041, TRUE, 0x41, 0, 0x0},   // plain virtual key
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << row.code << " down " << row.down);
    // Without this the inputs of earlier rows would add up and the count of one would fail from
    // the second row on.
    SimHostClearSystemInputs(host);
    KestrelForwardToSystem(row.code, row.down);
    std::vector<SimSystemInput> inputs = SimHostSystemInputs(host);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].ulType, KESTREL_INPUT_KEYBOARD);
    EXPECT_EQ(inputs[0].wVk, row.vk);
    EXPECT_EQ(inputs[0].wScan, row.scan);
    EXPECT_EQ(inputs[0].dwKeyFlags, row.flags);
  }
  // The recorded calls are not cleared between rows, so back() is the send of the last row.
  std::vector<SimCall> sends = SimHostCallsOf(host, "DeviceControl");
  ASSERT_FALSE(sends.empty());
  EXPECT_EQ(sends.back().args[0], KESTREL_SEND_INPUT_DEVICE_ID);
  EXPECT_EQ(sends.back().args[1], QD_SEND_INPUT);
  // This line comes from the 0x90000041 row: only the scan code flag is set, and the code's low
  // part is in Scan.
  EXPECT_TRUE(
      trace.Contains("KestrelForwardToSystem - QD_SEND_INPUT - Status:00000000 Flags:00000008 Vk:0000 "
                     "Scan:0041.\n"));
}

// Zero stands for no forward code, so the function returns without a call to the host.
TEST_F(KeyDeliveryTest, ForwardCodeZeroSendsNothingButTracesEntryAndExit) {
  KestrelForwardToSystem(0u, TRUE);
  EXPECT_TRUE(SimHostSystemInputs(host).empty());
  EXPECT_TRUE(SimHostCallsOf(host, "DeviceControl").empty());
  EXPECT_TRUE(trace.Contains("KestrelForwardToSystem - (0x0,1) - Entry.\n"));
  EXPECT_TRUE(trace.Contains("KestrelForwardToSystem - Exit.\n"));
}

// Unlike a key, a roller movement is forwarded by the handler itself, and only QD_SUCCESS from the
// client holds it back; a client error counts as not consumed. The wheel value is the delta times
// 120, computed wider than SHORT: -32768 gives -3932160.
TEST_F(KeyDeliveryTest, ARollerMovementReachesTheSystemUnlessItsClientConsumesIt) {
  struct Row {
    const char* name;
    bool device;
    QDSTATUS answer;
    SHORT delta;
    std::optional<LONG> wheel;  // none: nothing reaches the system
  } rows[] = {
      {"no registration", true, kNoRegistration, -3, -360},
      {"consumed", true, QD_SUCCESS, 2, std::nullopt},
      {"left to others", true, QD_MORE_PROCESSING_REQUIRED, 1, 120},
      {"client error", true, QD_CLIENT_UNLOADED, -1, -120},
      {"no device", false, kNoRegistration, 5, 600},
      {"zero", true, kNoRegistration, 0, 0},
      {"largest turn", true, kNoRegistration, -32768, -32768 * 120},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SimHostClearSystemInputs(host);
    simhost::SimClient* pClient = nullptr;
    if (row.answer != kNoRegistration)
      pClient = Register(&tKSTRDEVINFO::pRollerEvent, QD_EVENT_KEYBOARD_WHEEL, row.answer);
    KestrelOnRoller(row.device ? keyboard : nullptr, row.delta);
    // The delta travels in the upper half of the event data. The cast to USHORT drops the sign
    // extension first, so -3 becomes 0xFFFD and arrives as 0xFFFD0000.
    EXPECT_EQ(EventData(pClient), pClient ? std::vector<ULONG>{(ULONG)(USHORT)row.delta << 16} : std::vector<ULONG>{});
    std::vector<SimSystemInput> inputs = SimHostSystemInputs(host);
    // An empty wheel differs from 0 here: the "zero" row still expects one input, with no movement
    // in it.
    ASSERT_EQ(inputs.size(), row.wheel ? 1u : 0u);
    if (row.wheel) {
      EXPECT_EQ(inputs[0].ulType, KESTREL_INPUT_MOUSE);
      EXPECT_EQ(inputs[0].lWheelData, *row.wheel);
      EXPECT_EQ(inputs[0].dwMouseFlags, KESTREL_MOUSE_FLAG_WHEEL);
    }
    // The "zero" and "largest turn" rows use the same keyboard and expect no registration, so the
    // one from "client error" must not stay in the slot.
    AtomicStore(KSTRDEVINFO(keyboard)->pRollerEvent, nullptr);
  }
  // Both values of the delta, so that every conversion of the line has its argument.
  EXPECT_TRUE(trace.Contains("KestrelForwardToSystem - (0xFFFFFFFD,-3) - Entry.\n"));
  // From the first row: -3 times 120 is -360, which prints as FFFFFE98.
  EXPECT_TRUE(
      trace.Contains("KestrelForwardToSystem - QD_SEND_INPUT - Status:00000000 Flags:00000800 "
                     "dwMouseDataFFFFFE98.\n"));
}

TEST_F(KeyDeliveryTest, ARefusedInputIsReportedAndNothingElseHappens) {
  host->sendInputAnswer = QD_UNSUCCESSFULL;
  KestrelForwardToSystem(0xC0000030u, TRUE);
  // The LONG argument picks the roller overload, so both ways of sending meet the refusal.
  KestrelForwardToSystem(LONG{1});
  // The simulated host records an input even when it refuses it, so two entries show that each
  // call tried exactly once.
  EXPECT_EQ(SimHostSystemInputs(host).size(), 2u);
  EXPECT_EQ(trace.Count("QD_SUCCESS == status"), 2u);
  EXPECT_TRUE(
      trace.Contains("KestrelForwardToSystem - QD_SEND_INPUT - Status:80000011 Flags:00000009 Vk:0000 "
                     "Scan:0030.\n"));
  // The refusal does not cut either call short; both still reach their exit line.
  EXPECT_EQ(trace.Count("KestrelForwardToSystem - Exit.\n"), 2u);
}

}  // namespace
