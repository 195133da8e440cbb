// Expectations against entries as the module makes them: events and system input
// are put into the host here, the way the module's threads would, and the expect
// lines of a scenario judge them.
#include <gtest/gtest.h>

#include "KestrelInput.h"
#include "ScenarioParser.h"
#include "ScenarioRun.h"

using namespace kstrsim;

namespace {

// The top byte tells pressed (01) from released (02). The rest, 0x0C00E9, is HID usage page 0x0C
// with usage 0xE9, volume up, and appears in failure texts as 0xC00E9.
constexpr ULONG kVolumeUpPressed = 0x010C00E9;
constexpr ULONG kVolumeUpReleased = 0x020C00E9;

// Fixture that builds its host with scenario lines and then puts entries in directly, without
// going through the module's threads. C1 holds key and roller of K1, C2 holds the key of K2.
class KstrsimExpectations : public ::testing::Test {
 protected:
  void SetUp() override {
    run.file = "expect.kss";
    run.options.quiet = true;
    ASSERT_TRUE(BeginRun(run));
    ASSERT_TRUE(
        Lines("load\ninit\nhost-device K1 type=keyboard bus=usb\nhost-device K2 type=keyboard bus=usb\n"
              "client C1\nclient C2\nregister C1 K1 key,roller\nregister C2 K2 key\n"));
  }
  void TearDown() override { EndRun(run); }

  // Runs the lines as one scenario would; false at the first failing one.
  bool Lines(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      start = end == std::string::npos ? text.size() : end + 1;
      Step step;
      ParseError error;
      // The parse state and the line number live in the fixture, so a later call knows the names
      // declared in SetUp and goes on counting where the last call stopped.
      EXPECT_TRUE(ParseLine(Verbs(), state, line, ++lineNumber, &step, &error)) << line << ": " << error.what;
      // A blank or comment line parses well but yields no verb, so there is nothing to run.
      if (step.verb == nullptr) continue;
      if (!RunStep(run, step)) return false;
    }
    return true;
  }
  tDevice* Device(const char* name) { return SimHostFindDevice(run.host, run.devices[name].duid); }
  // Takes the client's first registration; at(0) throws if the client has none.
  tHWEvent* Registration(const char* client) { return run.clients[client].registrations.at(0).record; }
  void Dispatch(const char* device, const char* client, ULONG data) {
    run.host->api.DeviceDispatchEvent(Device(device), Registration(client), data, nullptr, 0);
  }
  void SendKey(USHORT vk, ULONG flags) {
    // Zeroed first, so fields that are not set here, such as the scan code, reach the host as 0
    // and are printed that way.
    tSendInputRequest request{};
    request.ulSize = KESTREL_SEND_INPUT_SIZE;
    request.ulType = KESTREL_INPUT_KEYBOARD;
    request.ki.wVk = vk;
    request.ki.dwFlags = flags;
    run.host->pMainShare->pDeviceControl(~1ull, QD_SEND_INPUT, &request);
  }
  void SendWheel(LONG data) {
    tSendInputRequest request{};
    request.ulSize = KESTREL_SEND_INPUT_SIZE;
    request.ulType = KESTREL_INPUT_MOUSE;
    request.mi.mouseData = data;
    request.mi.dwFlags = KESTREL_MOUSE_FLAG_WHEEL;
    run.host->pMainShare->pDeviceControl(~1ull, QD_SEND_INPUT, &request);
  }

  ScenarioRun run;
  ParseState state;
  int lineNumber = 0;
};

}  // namespace

TEST_F(KstrsimExpectations, EventsMatchInOrderPerDeviceAndClientAndOnlyOnce) {
  ASSERT_TRUE(Lines("answer C1 leave"));
  Dispatch("K1", "C1", kVolumeUpPressed);
  // Dispatched second but expected first below: order is kept per device and client, not across
  // them.
  Dispatch("K2", "C2", kVolumeUpPressed);
  // The count sits in the upper 16 bits as a signed value: 0xFFFD is -3, and the expectation names
  // it in that raw form.
  Dispatch("K1", "C1", 0xFFFD0000);  // roller -3
  Dispatch("K1", "C1", kVolumeUpReleased);
  // Another device's events may interleave; one device's come in their order.
  EXPECT_TRUE(
      Lines("expect event C2 K2 key data=0x010C00E9\n"
            "expect event C1 K1 key data=0x010C00E9 answered=QD_MORE_PROCESSING_REQUIRED\n"
            "expect event C1 K1 roller value=0xFFFD\n"
            "expect event C1 K1 key data=0x020C00E9\n"
            "expect nothing more"));
  // A matched entry is not matched again.
  EXPECT_FALSE(Lines("expect event C1 K1 key"));
  EXPECT_NE(run.failure.instead.find("no event arrived"), std::string::npos) << run.failure.instead;
}

// The newest event would fit, but the expectation is held against the oldest unmatched one of that
// device and client, the press, and the failure text describes that one.
TEST_F(KstrsimExpectations, AnEventOutOfOrderFailsWithWhatCameInstead) {
  Dispatch("K1", "C1", kVolumeUpPressed);
  Dispatch("K1", "C1", kVolumeUpReleased);
  EXPECT_FALSE(Lines("expect event C1 K1 key data=0x020C00E9"));
  // Lines stops at the failing line, so its number is the last one handed out.
  EXPECT_EQ(run.failure.line, lineNumber);
  EXPECT_NE(run.failure.instead.find("key 0xC00E9 pressed"), std::string::npos) << run.failure.instead;
}

TEST_F(KstrsimExpectations, SystemInputAndNothingMore) {
  SendKey(0x25, KESTREL_KEY_FLAG_EXTENDED);
  // Three notches backwards at the usual 120 per notch.
  SendWheel(-360);
  // A failing expectation uses nothing up: it names both inputs, and the same two are matched
  // further down.
  EXPECT_FALSE(Lines("expect nothing more"));
  EXPECT_NE(run.failure.instead.find("send-input key vk 0x25 scan 0x0 flags 0x1"), std::string::npos)
      << run.failure.instead;
  EXPECT_NE(run.failure.instead.find("send-input wheel data -360 flags 0x800"), std::string::npos)
      << run.failure.instead;
  // The failure stays recorded in the run, so it is cleared by hand before going on.
  run.failed = false;
  EXPECT_TRUE(
      Lines("expect input key vk=0x25 flags=0x1\nexpect input wheel data=-360 flags=0x800\nexpect nothing more"));
}

TEST_F(KstrsimExpectations, ANewActionOpensANewWindow) {
  // Expectations look at what arrived since the last action. The answer line is such an action, so
  // it closes the window this event fell into.
  Dispatch("K1", "C1", kVolumeUpPressed);
  // The event came before this action: the expectation after it does not see it.
  EXPECT_FALSE(Lines("answer C1 consume\nexpect event C1 K1 key"));
}

TEST_F(KstrsimExpectations, HostCallsMatchByNameAndFieldsInOrderCountedAndAbsent) {
  Dispatch("K1", "C1", kVolumeUpPressed);
  Dispatch("K2", "C2", kVolumeUpPressed);
  Dispatch("K1", "C1", kVolumeUpReleased);
  EXPECT_TRUE(
      Lines("expect call DeviceDispatchEvent device=K1 data=0x010C00E9\n"
            "expect call DeviceDispatchEvent device=K1 data=0x020C00E9 result=QD_SUCCESS\n"
            "expect call DeviceDispatchEvent device=K2 count=1\n"
            "expect no call DeviceDispatchEvent device=K2 data=0x020C00E9\n"
            "expect no call DeviceRemove"));
  // Absence looks at matched calls too.
  EXPECT_FALSE(Lines("expect no call DeviceDispatchEvent device=K1"));
  EXPECT_NE(run.failure.instead.find("DeviceDispatchEvent(K1, key 0xC00E9 pressed"), std::string::npos)
      << run.failure.instead;
}

TEST_F(KstrsimExpectations, AHostCallOutOfOrderSaysWhichCameNext) {
  Dispatch("K1", "C1", kVolumeUpPressed);
  Dispatch("K1", "C1", kVolumeUpReleased);
  EXPECT_FALSE(Lines("expect call DeviceDispatchEvent device=K1 data=0x020C00E9"));
  EXPECT_NE(run.failure.instead.find("the next one was"), std::string::npos) << run.failure.instead;
  EXPECT_NE(run.failure.instead.find("key 0xC00E9 pressed"), std::string::npos) << run.failure.instead;
}

TEST_F(KstrsimExpectations, AMarkKeepsTwoActionsInOneWindow) {
  ASSERT_TRUE(Lines("mark both"));
  Dispatch("K1", "C1", kVolumeUpPressed);
  ASSERT_TRUE(Lines("answer C1 leave"));
  Dispatch("K1", "C1", kVolumeUpReleased);
  EXPECT_TRUE(
      Lines("expect event C1 K1 key data=0x010C00E9 since=both\n"
            "expect event C1 K1 key data=0x020C00E9\n"
            "expect call DeviceDispatchEvent count=2 since=both"))
      << run.failure.expected << " / " << run.failure.instead;
}

TEST_F(KstrsimExpectations, TheRecordsOfADeviceAsTheHostReadsThem) {
  EXPECT_TRUE(Lines("expect record K1 parent=none visible=TRUE type=keyboard bus=usb handle=FALSE"));
  EXPECT_FALSE(Lines("expect record K2 visible=FALSE parent=K1"));
  EXPECT_NE(run.failure.instead.find("K2's record has visible TRUE"), std::string::npos) << run.failure.instead;
  EXPECT_NE(run.failure.instead.find("parent none"), std::string::npos) << run.failure.instead;
}
