// The receiver queries: what each asks the driver, what it writes into the
// caller's buffer and the device records, and that a driver that fails or does
// not answer within the I/O limit changes nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <thread>

#include "HIDKbd.h"
#include "KestrelReceiver.h"
#include "ReceiverStatusWorld.h"
#include "kwin32/testing.h"

namespace {

using usbtest::ReceiverStatusWorld;

// Runs one table of five receiver queries through the same checks, first against a driver that
// answers, then against one that fails or stays silent. Each case takes a freshly filled buffer,
// makes the call, and compares the driver's request list, the buffer and the two device records
// with what they held before. The fill byte is nonzero, so a field that was written as 0 can be
// told from one that was never touched.
constexpr BYTE kFill = 0x5A;
using Buffer = std::array<BYTE, 16>;

Buffer Filled() {
  Buffer buffer;
  buffer.fill(kFill);
  return buffer;
}

// Copies four bytes out instead of casting the pointer, so alignment does not matter. The offset
// may be at most 12 in the 16-byte buffer; a field never written reads as 0x5A5A5A5A.
ULONG FieldAt(const Buffer& buffer, size_t offset) {
  ULONG value = 0;
  memcpy(&value, buffer.data() + offset, sizeof(value));
  return value;
}

void PutField(Buffer& buffer, size_t offset, ULONG value) { memcpy(buffer.data() + offset, &value, sizeof(value)); }

class HIDKbdReceiverQueryTest : public ReceiverStatusWorld {
 protected:
  // The status fields the queries may write, of both records.
  struct Fields {
    ULONG kbValid, kbChannel, kbBattery, rxValid, rxChannel, keyLength;
    std::string key;
    bool operator==(const Fields&) const = default;
  };
  // Copies the values, so a snapshot taken before a call stays as it was while the records change.
  // The key is taken over its whole array, not up to a terminator, so a change behind a zero byte
  // shows too.
  Fields Snapshot() {
    tDevice* kb = Keyboard();
    tDevice* rcv = Receiver();
    return {kb->ulStatusValid,
            kb->ulChannel,
            kb->ulBattery,
            rcv->ulStatusValid,
            rcv->ulChannel,
            kb->ulCryptoKeyLength,
            std::string(kb->sCryptoKey, sizeof(kb->sCryptoKey))};
  }
  // The status thread issues its event reads on the same interface in its own time. Leaving them
  // out makes the count depend on the queries alone.
  std::vector<simrcv::ReceiverRequest> QueriesSent() {
    std::vector<simrcv::ReceiverRequest> queries;
    for (const simrcv::ReceiverRequest& r : simrcv::Requests(rx.receiverInterface))
      if (r.code != RCV_IOCTL_READ_EVENT) queries.push_back(r);
    return queries;
  }
};

struct Query {
  const char* name;
  DWORD code;
  USHORT request;
  USHORT length;
  // True where the request must carry the keyboard's device index, expected as 1; the others must
  // carry 0.
  bool byDeviceIndex;
  // Gives all queries one signature; the key query takes the receiver first, the others the
  // keyboard.
  std::function<QDSTATUS(tDevice* kb, tDevice* rcv, Buffer& buffer)> call;
};

// The channel set stays behind the channel query: it leaves the simulated receiver on channel 2,
// while the query's case expects the 3 set at the start.
const Query kQueries[] = {
    {"key", RCV_IOCTL_KEY_AND_FLOCK, RCV_REQUEST_GET_CRYPTO_KEY, RCV_LENGTH_KEY, false,
     [](tDevice* kb, tDevice* rcv, Buffer&) { return HIDKbdGetCryptoKey(rcv, kb); }},
    {"secured state", RCV_IOCTL_QUERY_RECEIVER, RCV_REQUEST_GET_SECURED_STATE, RCV_LENGTH_SHORT, false,
     [](tDevice* kb, tDevice* rcv, Buffer& b) { return HIDKbdGetSecuredState(kb, rcv, b.data()); }},
    {"battery", RCV_IOCTL_QUERY_DEVICE, RCV_REQUEST_GET_BATTERY, RCV_LENGTH_SHORT, true,
     [](tDevice* kb, tDevice* rcv, Buffer& b) { return HIDKbdGetBatteryStatus(kb, rcv, b.data()); }},
    {"channel", RCV_IOCTL_QUERY_DEVICE, RCV_REQUEST_GET_CHANNEL, RCV_LENGTH_SHORT, true,
     [](tDevice* kb, tDevice* rcv, Buffer& b) { return HIDKbdGetChannel(kb, rcv, b.data()); }},
    {"channel set", RCV_IOCTL_SET_RECEIVER, RCV_REQUEST_SET_CHANNEL, RCV_LENGTH_SHORT, true,
     [](tDevice* kb, tDevice* rcv, Buffer& b) { return HIDKbdSetChannel(kb, rcv, b.data()); }},
};

TEST_F(HIDKbdReceiverQueryTest, EachQueryAnswersFromTheDriverIntoTheBufferAndTheRecords) {
  simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
  state.battery = 5;
  state.channel = 3;
  state.secured = 1;
  state.securedValid = 1;
  simrcv::SetState(rx.receiverInterface, state);
  tDevice* kb = Keyboard();
  tDevice* rcv = Receiver();
  kb->bUserAct = TRUE;

  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.name);
    Buffer buffer = Filled();
    if (q.request == RCV_REQUEST_SET_CHANNEL) PutField(buffer, 4, 0x102);  // the low byte goes to the driver
    // Every row starts from the same record values. Channel 9 is neither the 3 that is read nor
    // the 2 that is set, so a value left by an earlier row cannot pass.
    kb->ulStatusValid = 0;
    kb->ulChannel = 9;
    rcv->ulStatusValid = 0;
    rcv->ulChannel = 9;
    size_t before = QueriesSent().size();
    EXPECT_EQ(q.call(kb, rcv, buffer), QD_SUCCESS);
    std::vector<simrcv::ReceiverRequest> sent = QueriesSent();
    // Exactly one request per call. The check must stop the test on failure, because back() below
    // needs an entry.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().code, q.code);
    EXPECT_EQ(sent.back().request, q.request);
    EXPECT_EQ(sent.back().length, q.length);
    EXPECT_EQ(sent.back().deviceIndex, q.byDeviceIndex ? 1u : 0u);
    switch (q.request) {
      case RCV_REQUEST_GET_CRYPTO_KEY:
        // Sixteen key bytes plus the terminating zero make 17.
        EXPECT_EQ(kb->ulCryptoKeyLength, 17u);
        EXPECT_EQ(memcmp(kb->sCryptoKey, state.cryptoKey.data(), 16), 0);
        EXPECT_EQ(kb->sCryptoKey[16], '\0');
        EXPECT_EQ(buffer, Filled());
        break;
      case RCV_REQUEST_GET_SECURED_STATE:
        EXPECT_EQ(FieldAt(buffer, 4), 1u) << "the keyboard's user activity";
        EXPECT_EQ(FieldAt(buffer, 8), 1u);
        break;
      case RCV_REQUEST_GET_BATTERY:
        EXPECT_EQ(FieldAt(buffer, 4), 0u);
        EXPECT_EQ(FieldAt(buffer, 8), 5u);
        EXPECT_EQ(kb->ulStatusValid, 0u) << "the battery fields follow the status records only";
        break;
      case RCV_REQUEST_GET_CHANNEL:
        EXPECT_EQ(FieldAt(buffer, 4), 3u);
        EXPECT_EQ(kb->ulChannel, 3u);
        EXPECT_EQ(rcv->ulChannel, 3u);
        EXPECT_EQ(kb->ulStatusValid, 1u);
        EXPECT_EQ(rcv->ulStatusValid, 1u);
        break;
      case RCV_REQUEST_SET_CHANNEL:
        EXPECT_EQ(sent.back().data[0], 2u);
        EXPECT_EQ(simrcv::State(rx.receiverInterface).channel, 2u);
        // The record keeps the caller's whole value 0x102, although the driver was sent only 2.
        EXPECT_EQ(kb->ulChannel, 0x102u);
        EXPECT_EQ(kb->ulStatusValid, 1u);
        EXPECT_EQ(rcv->ulChannel, 9u) << "the receiver's record is not changed";
        EXPECT_EQ(rcv->ulStatusValid, 0u);
        break;
    }
  }
  EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());
}

TEST_F(HIDKbdReceiverQueryTest, ASecuredStateMarkedNotValidLeavesTheBufferAlone) {
  simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
  state.securedValid = 0;
  // The secured value is 1 on purpose: only the cleared valid flag can be the reason that nothing
  // is written.
  state.secured = 1;
  simrcv::SetState(rx.receiverInterface, state);
  Buffer buffer = Filled();
  EXPECT_EQ(HIDKbdGetSecuredState(Keyboard(), Receiver(), buffer.data()), QD_UNSUCCESSFULL);
  EXPECT_EQ(buffer, Filled());
}

// A driver that fails, or keeps the request past the one-second limit: every
// query gives QD_IOCONTROL_ERROR, and neither the buffer nor a record changes.
TEST_F(HIDKbdReceiverQueryTest, AFailingOrSilentDriverChangesNothing) {
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  tDevice* kb = Keyboard();
  tDevice* rcv = Receiver();
  // Nonzero values, so that a failing query that clears a field is noticed as well as one that
  // stores a result.
  kb->ulChannel = 4;
  kb->ulStatusValid = 2;
  kb->ulCryptoKeyLength = 0;
  struct Way {
    const char* name;
    simdrv::Action action;
    DWORD error;
  } ways[] = {
      {"no answer within the limit", simdrv::Action::PendUntilCancel, ERROR_SUCCESS},
      {"a failure", simdrv::Action::Fail, ERROR_GEN_FAILURE},
  };
  for (const Way& way : ways) {
    for (const Query& q : kQueries) {
      SCOPED_TRACE(std::string(way.name) + ", " + q.name);
      simdrv::Script script;
      script.action = way.action;
      script.error = way.error;
      // Tied to the query's own code, so the status thread's event read does not take the script.
      script.code = q.code;
      simdrv::PushScript(driver, script);
      // The channel set gets no channel of its own here: its field reads 0x5A5A5A5A, and the
      // record must still hold 4 afterwards.
      Buffer buffer = Filled();
      Fields before = Snapshot();
      // Cleared for each run, so the count of one failure line below belongs to this query alone.
      trace.Clear();
      EXPECT_EQ(q.call(kb, rcv, buffer), QD_IOCONTROL_ERROR);
      EXPECT_EQ(buffer, Filled());
      EXPECT_TRUE(Snapshot() == before);
      EXPECT_EQ(trace.Count("IOCTL Failed."), 1u);
      if (way.action == simdrv::Action::PendUntilCancel) {
        EXPECT_TRUE(trace.Contains("KestrelDeviceIoControl - TIMEOUT - I/O is going to be canceled.\n"));
      }
    }
  }
  EXPECT_EQ(simdrv::GuardViolations(driver), 0u);
}

// A rescan asks the driver which keyboard is paired; until it knows, the receiver
// keeps the device index and sub-device id it had, so the keyboard's queries made
// meanwhile reach it.
TEST_F(HIDKbdReceiverQueryTest, QueriesDuringARescanAddressThePairedKeyboard) {
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  tDevice* kb = Keyboard();
  tDevice* rcv = Receiver();
  ULONG subDeviceId = KSTRDEVINFO(rcv)->ulSubDeviceID;
  ASSERT_NE(subDeviceId, 0u);
  // The module's one-second limit must outlast the queries below by far.
  double timeScale = kwin32::TimeScale();
  kwin32::SetTimeScale(10.0);
  simdrv::Script hold;
  hold.action = simdrv::Action::Hold;
  hold.code = RCV_IOCTL_QUERY_RECEIVER;  // the scan's first request
  simdrv::PushScript(driver, hold);
  ASSERT_TRUE(WaitTaken());  // the status read is pending: the next one is the scan's
  size_t pending = simdrv::PendingCount(driver);
  std::thread scan([rcv] { HIDKbdScanReceiver(rcv); });
  ASSERT_TRUE(simdrv::WaitPending(driver, pending + 1, 30000));
  simdrv::Request held;
  for (const simdrv::Request& r : simdrv::Pending(driver))
    if (simdrv::RequestCode(r) == RCV_IOCTL_QUERY_RECEIVER) held = r;
  ASSERT_NE(held.io, nullptr);

  EXPECT_EQ(KSTRDEVINFO(rcv)->ulDeviceID, 1u);
  EXPECT_EQ(KSTRDEVINFO(rcv)->ulSubDeviceID, subDeviceId);
  for (const Query& q : kQueries) {
    if (!q.byDeviceIndex) continue;
    SCOPED_TRACE(q.name);
    Buffer buffer = Filled();
    if (q.request == RCV_REQUEST_SET_CHANNEL) PutField(buffer, 4, 1);
    EXPECT_EQ(q.call(kb, rcv, buffer), QD_SUCCESS);
    EXPECT_EQ(QueriesSent().back().deviceIndex, 1u);
  }

  simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
  std::vector<BYTE> answer = simdrv::RequestInput(held);
  memcpy(answer.data() + offsetof(tReceiverParam, GetVidPid.Vid), &state.vendorId, sizeof(USHORT));
  memcpy(answer.data() + offsetof(tReceiverParam, GetVidPid.Pid), &state.productId, sizeof(USHORT));
  EXPECT_TRUE(simdrv::WriteAnswer(held, answer));
  EXPECT_TRUE(simdrv::CompleteRequest(held, ERROR_SUCCESS, (DWORD)answer.size()));
  scan.join();
  kwin32::SetTimeScale(timeScale);
  EXPECT_EQ(KSTRDEVINFO(rcv)->ulDeviceID, 1u);
  EXPECT_EQ(KSTRDEVINFO(rcv)->ulSubDeviceID, subDeviceId);
  EXPECT_EQ(Keyboard(), kb) << "the same pairing keeps its keyboard";
  EXPECT_TRUE(simrcv::Rejected(rx.receiverInterface).empty());
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

}  // namespace
