// The receiver's status thread against the simulated receiver driver: which
// events each record change gives, to whom and in which order, what the keyboard's
// status fields become, how the thread ends, and that the key stays secret.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "DebugInternal.h"
#include "HIDKbd.h"
#include "KestrelReceiver.h"
#include "ProductTable.h"
#include "ReceiverStatusWorld.h"
#include "SimRegistrations.h"
#include "SynchMgr.h"
#include "kwin32/testing.h"

namespace {

using simrcv::Status;
using usbtest::ReceiverStatusWorld;
using Events = std::vector<ULONG>;

constexpr BYTE kNR = simrcv::kNotReported;

class HIDKbdReceiverStatusTest : public ReceiverStatusWorld {
 protected:
  void SetUp() override {
    ReceiverStatusWorld::SetUp();
    AddClients();
  }
  // A record of every field at 0 but the battery and the channel (the same as the
  // receiver's) and the undefined key (not reported); sent first, so that a case starts from a known previous record.
  static simrcv::StatusRecord Base() {
    return Record({{Status::Battery, 7}, {Status::Channel, 1}, {Status::UndefinedKey, kNR}}, 0);
  }
  static simrcv::StatusRecord With(simrcv::StatusRecord record, std::initializer_list<std::pair<Status, BYTE>> fields) {
    for (const auto& [field, value] : fields) record[simrcv::kStatusFieldOffset + (size_t)field] = value;
    return record;
  }
  void ForgetEvents() {
    for (simhost::SimClient* client : {keyboardStatus, keyboardKeys, receiverStatus}) TakeNew(client);
  }
  std::vector<simrcv::ReceiverRequest> ChannelRequests() {
    std::vector<simrcv::ReceiverRequest> found;
    for (const simrcv::ReceiverRequest& r : simrcv::Requests(rx.receiverInterface))
      if (r.request == RCV_REQUEST_GET_CHANNEL || r.request == RCV_REQUEST_SET_CHANNEL) found.push_back(r);
    return found;
  }
};

struct Case {
  const char* name;
  simrcv::StatusRecord previous;
  simrcv::StatusRecord next;
  std::function<void(tDevice* kb)> before;  // may be empty
  Events keyboard;
  Events receiver;
  Events keys;
  std::function<void(tDevice* kb)> check;  // may be empty
};

TEST_F(HIDKbdReceiverStatusTest, EachChangedFieldGivesItsEventsAndStatusFields) {
  using T = HIDKbdReceiverStatusTest;
  const simrcv::StatusRecord base = T::Base();
  const Case cases[] = {
      {"nothing reported", base, Record({}), {}, {}, {}, {}, nullptr},
      {"an undefined key, twice in a row",
       With(base, {{Status::UndefinedKey, 1}}),
       With(base, {{Status::UndefinedKey, 1}}),
       nullptr,
       {0x00010004},
       {},
       {},
       nullptr},
      {"the battery",
       base,
       With(base, {{Status::Battery, 0x0B}}),
       nullptr,
       {0x000B0001},
       {},
       {},
       [](tDevice* kb) {
         EXPECT_EQ(kb->ulBattery, 3u);
         EXPECT_EQ(kb->ulStatusValid & 2u, 2u);
       }},
      {"the channel, 2 to 3",
       With(base, {{Status::Channel, 2}}),
       With(base, {{Status::Channel, 3}}),
       [](tDevice* kb) { kb->ulChannel = 9; },
       {0x00040002},
       {},
       {},
       [](tDevice* kb) { EXPECT_EQ(kb->ulChannel, 9u); }},
      {"lock state 1", base, With(base, {{Status::LockState, 1}}), nullptr, {}, {0x00010301}, {}, nullptr},
      {"lock state 0", With(base, {{Status::LockState, 1}}), base, nullptr, {}, {0x00020301}, {}, nullptr},
      {"lock state 5", base, With(base, {{Status::LockState, 5}}), nullptr, {}, {}, {}, nullptr},
      {"unlock", base, With(base, {{Status::Unlock, 1}}), nullptr, {}, {0x00010301}, {}, nullptr},
      {"a secure lock request going",
       With(base, {{Status::SecLockReq, 1}}),
       base,
       [this](tDevice*) {
         // The key that the request before it asked for.
         EXPECT_TRUE(simhost::ClientWaitReceived(keyboardStatus, seen[keyboardStatus] + 1, testsupport::kWaitLimitMs));
       },
       {},
       {0x00010302},
       {},
       nullptr},
      {"user activity",
       base,
       With(base, {{Status::UserAct, 1}}),
       nullptr,
       {0x00010202},
       {},
       {},
       [](tDevice* kb) { EXPECT_TRUE(kb->bUserAct); }},
      {"secured",
       base,
       With(base, {{Status::Secured, 1}}),
       nullptr,
       {0x00010203},
       {},
       {},
       [](tDevice* kb) {
         EXPECT_TRUE(kb->bSecured);
         EXPECT_EQ(kb->ulSecureValid & 1u, 1u);
       }},
      {"F-Lock while no client set it", base, With(base, {{Status::FLock, 1}}), nullptr, {}, {}, {}, nullptr},
      {"F-Lock as the system has it",
       base,
       With(base, {{Status::FLock, 1}}),
       [](tDevice* kb) {
         KSTRDEVINFO(kb)->bFLockStateSet = TRUE;
         g_pDeviceArea->ulFLockState = 1;
       },
       {},
       {},
       {},
       nullptr},
      {"F-Lock against the system's",
       base,
       With(base, {{Status::FLock, 1}}),
       [](tDevice* kb) { KSTRDEVINFO(kb)->bFLockStateSet = TRUE; },
       {0x00010201},
       {},
       {0x010C0040, 0x020C0040},
       nullptr},
      {"suspend, power-up and the device button",
       base,
       With(base, {{Status::Suspend, 1}, {Status::PowerUp, 1}, {Status::DevBtn, 1}}),
       nullptr,
       {},
       {},
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tDevice* kb = Keyboard();
    ASSERT_NE(kb, nullptr);
    KSTRDEVINFO(kb)->bFLockStateSet = FALSE;
    SimHostSetFLockState(host, 0, GetTickCount());
    Send(c.previous);
    if (c.before) c.before(kb);
    ForgetEvents();
    trace.Clear();
    Send(c.next);
    EXPECT_EQ(TakeNew(keyboardStatus), c.keyboard);
    EXPECT_EQ(TakeNew(receiverStatus), c.receiver);
    EXPECT_EQ(TakeNew(keyboardKeys), c.keys);
    if (c.check) c.check(kb);
    EXPECT_EQ(memcmp(KSTRDEVINFO(Receiver())->LastReceiverEvent + simrcv::kStatusFieldOffset,
                     c.next.data() + simrcv::kStatusFieldOffset, simrcv::kStatusFields),
              0)
        << "the record is remembered";
    EXPECT_EQ(trace.Count("ASSERT>"), std::string(c.name) == "lock state 5" ? 1u : 0u);
  }
}

// The first record after the receiver's creation compares with 0xAA bytes: every
// field reported counts as changed, and the steps keep their order, the lock
// request first and the device-locked event last of the receiver's.
TEST_F(HIDKbdReceiverStatusTest, AFirstRecordChangingEveryFieldKeepsTheStepOrder) {
  KSTRDEVINFO(Keyboard())->bFLockStateSet = TRUE;
  simrcv::StatusRecord record = Record({{Status::Battery, 3},
                                        {Status::Channel, 2},
                                        {Status::UndefinedKey, 1},
                                        {Status::DeviceLocked, 1},
                                        {Status::SecLockReq, 0},
                                        {Status::LockState, 0},
                                        {Status::Unlock, 1},
                                        {Status::FLock, 1},
                                        {Status::UserAct, 1},
                                        {Status::Secured, 1}},
                                       0);
  Send(record);
  EXPECT_EQ(TakeNew(keyboardStatus), (Events{0x00010004, 0x00030001, 0x00030002, 0x00010201, 0x00010202, 0x00010203}));
  EXPECT_EQ(TakeNew(receiverStatus), (Events{0x00000302, 0x00010302, 0x00020301, 0x00010301, 0x00000303}));
  EXPECT_EQ(TakeNew(keyboardKeys), (Events{0x010C0040, 0x020C0040}));
  // The trace tells the steps in the same order.
  std::vector<std::string> lines = trace.Lines();
  const char* order[] = {"Battery Level Change",  "Channel Change",        "Receiver Lock Request",
                         "SECURE Lock Request",   "Receiver Lock State",   "Receiver Unlock",
                         "Device Locked",         "Keyboard FLock Status", "Keyboard User Act",
                         "Keyboard Secured State"};
  size_t at = 0;
  for (const char* step : order) {
    while (at < lines.size() && lines[at].find(step) == std::string::npos) ++at;
    EXPECT_LT(at, lines.size()) << step << " missing or out of order";
  }
}

TEST_F(HIDKbdReceiverStatusTest, LockStateOneRechecksTheChannelOfAKeyboardInUse) {
  struct Row {
    const char* name;
    BOOL userAct;
    BYTE channel;
    std::vector<USHORT> requests;
  } rows[] = {
      {"in use, on channel 0", TRUE, 0, {RCV_REQUEST_GET_CHANNEL, RCV_REQUEST_SET_CHANNEL}},
      {"in use, on channel 2", TRUE, 2, {RCV_REQUEST_GET_CHANNEL}},
      {"not in use", FALSE, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
    state.channel = row.channel;
    simrcv::SetState(rx.receiverInterface, state);
    Send(Base());
    Keyboard()->bUserAct = row.userAct;
    size_t before = ChannelRequests().size();
    Send(With(Base(), {{Status::LockState, 1}}));
    std::vector<USHORT> sent;
    std::vector<simrcv::ReceiverRequest> requests = ChannelRequests();
    for (size_t i = before; i < requests.size(); ++i) sent.push_back(requests[i].request);
    EXPECT_EQ(sent, row.requests);
    if (row.requests.size() == 2) {
      EXPECT_EQ(requests.back().data[0], 0u) << "channel 0 is set again";
    }
  }
}

// The change of state a script makes reaches the clients through the driver's
// records; changes made while the thread is busy wait in order.
TEST_F(HIDKbdReceiverStatusTest, ScriptedChangesArriveInOrderAndNoneIsLost) {
  Send(simrcv::CurrentRecord(rx.receiverInterface));
  ForgetEvents();
  simrcv::SetReported(rx.receiverInterface, Status::Suspend, false);
  for (BYTE level = 1; level <= 6; ++level) simrcv::SetStatus(rx.receiverInterface, Status::Battery, level);
  simrcv::SetStatus(rx.receiverInterface, Status::Channel, 4);
  simrcv::PressUndefinedKey(rx.receiverInterface);
  ASSERT_TRUE(WaitTaken());
  EXPECT_EQ(TakeNew(keyboardStatus),
            (Events{0x00010001, 0x00020001, 0x00030001, 0x00040001, 0x00050001, 0x00060001, 0x00050002, 0x00010004}));
  EXPECT_EQ(KSTRDEVINFO(Receiver())->LastReceiverEvent[simrcv::kStatusFieldOffset + (size_t)Status::Suspend], kNR);
}

// A secure lock request queues the key read; the key reaches the keyboard's status
// client alone, and no trace line, debugger line or log line holds it, whatever
// the debug settings.
TEST_F(HIDKbdReceiverStatusTest, TheKeyReachesTheStatusClientAndNoTraceOrLog) {
  char folder[] = "/tmp/krcvkey.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string log = std::string(folder) + "/orka.log";
  HKEY hKey = NULL;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey, NULL),
      ERROR_SUCCESS);
  DWORD all = 0xFFFFFFFF, logFlags = DEBUG_LOG_TO_FILE;
  RegSetValueExA(hKey, "DebugLevel", 0, REG_DWORD, (const BYTE*)&all, sizeof(all));
  RegSetValueExA(hKey, "DebugFlags", 0, REG_DWORD, (const BYTE*)&logFlags, sizeof(logFlags));
  RegSetValueExA(hKey, "DebugLogFile", 0, REG_SZ, (const BYTE*)log.c_str(), (DWORD)log.size() + 1);
  RegCloseKey(hKey);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quintel", 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey, NULL),
            ERROR_SUCCESS);
  DWORD debugger = BS_ERRORS_TO_DEBUGGER | BS_WARNINGS_TO_DEBUGGER | BS_OTHERS_TO_DEBUGGER;
  RegSetValueExA(hKey, "BsOrka", 0, REG_DWORD, (const BYTE*)&debugger, sizeof(debugger));
  RegCloseKey(hKey);
  // The settings are read while no thread of the module traces: a line between
  // the flags and the file name would open the log under the name before.
  ASSERT_TRUE(kwin32::WaitThreadsSettled(testsupport::kWaitLimitMs)) << "the module's threads did not come to rest";
  DebugResetForTest();
  DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
  DebugLogInit();
  kwin32::DebugOutputClear();
  // A key none of whose pieces occurs in the module's own lines.
  simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
  const char kKey[] = "z7#Qv9!pW2@mX4$k";
  memcpy(state.cryptoKey.data(), kKey, state.cryptoKey.size());
  simrcv::SetState(rx.receiverInterface, state);

  Send(Base());
  ForgetEvents();
  Send(With(Base(), {{Status::SecLockReq, 1}}));
  ASSERT_TRUE(simhost::ClientWaitReceived(keyboardStatus, seen[keyboardStatus] + 1, testsupport::kWaitLimitMs));
  // The work item and the status thread still trace after the key is out; a line
  // of theirs after the settings go back would open the log again, past the test.
  ASSERT_TRUE(kwin32::WaitThreadsSettled(testsupport::kWaitLimitMs)) << "the module's threads did not come to rest";
  std::vector<simhost::ReceivedEvent> received = simhost::ClientReceived(keyboardStatus);
  received.erase(received.begin(), received.begin() + (long)seen[keyboardStatus]);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].ulEventData, 0x00110204u);
  EXPECT_EQ(received[0].ulDataSize, 17u);
  std::array<BYTE, 16> key = simrcv::State(rx.receiverInterface).cryptoKey;
  ASSERT_EQ(received[0].data.size(), 17u);
  EXPECT_EQ(memcmp(received[0].data.data(), key.data(), key.size()), 0);
  EXPECT_EQ(TakeNew(receiverStatus), (Events{0x00010302}));
  EXPECT_TRUE(TakeNew(keyboardKeys).empty());

  std::string debuggerText;
  for (const std::string& line : kwin32::DebugOutputLines()) debuggerText += line;
  // Back to the settings the process started with; the display's objects open
  // again with the next line, as they were before.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
    for (const char* name : {"DebugLevel", "DebugFlags", "DebugLogFile"}) RegDeleteValueA(hKey, name);
    RegCloseKey(hKey);
  }
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Quintel", 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
    RegDeleteValueA(hKey, "BsOrka");
    RegCloseKey(hKey);
  }
  DebugResetForTest();
  DebugTraceLine(DEBUG_FLAG_MODULE, "HIDKbdReceiverStatusTest - Settings back.\n");
  std::string logText;
  if (FILE* f = fopen(log.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) logText.append(chunk, n);
    fclose(f);
  }
  std::remove(log.c_str());
  rmdir(folder);
  ASSERT_TRUE(logText.find("HIDKbdGetCryptoKey - Entry.") != std::string::npos) << "the log was written";
  ASSERT_TRUE(debuggerText.find("HIDKbdGetCryptoKey - Exit") != std::string::npos) << "the debugger got the lines";
  // The key as text (any 4 of its characters in a row), and in hex, upper and
  // lower case, with or without spaces between the bytes.
  std::vector<std::string> forms;
  std::string text(key.begin(), key.end());
  for (size_t i = 0; i + 4 <= text.size(); ++i) forms.push_back(text.substr(i, 4));
  for (bool upper : {true, false}) {
    for (const char* separator : {"", " ", ":"}) {
      std::string hex;
      for (size_t i = 0; i < 4; ++i) {
        char part[4];
        snprintf(part, sizeof(part), upper ? "%02X" : "%02x", key[i]);
        if (i > 0) hex += separator;
        hex += part;
      }
      forms.push_back(hex);
    }
  }
  for (const std::string& form : forms) {
    EXPECT_EQ(debuggerText.find(form), std::string::npos) << "debugger output holds " << form;
    EXPECT_EQ(logText.find(form), std::string::npos) << "log holds " << form;
    for (const std::string& line : trace.Lines()) EXPECT_EQ(line.find(form), std::string::npos) << line;
  }
}

// An event to the receiver runs the host's status callback on this thread; its
// rescan replaces the keyboard that the receiver re-paired. The steps after it
// neither reach the removed keyboard nor write into its record.
TEST_F(HIDKbdReceiverStatusTest, AKeyboardReplacedDuringTheDispatchGetsNothingMore) {
  Send(Base());
  ForgetEvents();
  tDevice* oldKeyboard = Keyboard();
  ULONGLONG oldDUID = oldKeyboard->DUID;
  KSTRDEVINFO(oldKeyboard)->bFLockStateSet = TRUE;
  // Re-paired without a record of its own; the next one tells it.
  simrcv::ReceiverState state = simrcv::State(rx.receiverInterface);
  state.subDeviceId = PRODUCT_SUBID_CORDLESS_KEYBOARD_B;
  simrcv::SetState(rx.receiverInterface, state);
  trace.Clear();
  Send(With(Base(), {{Status::DeviceLocked, 1},
                     {Status::FLock, 1},
                     {Status::UserAct, 1},
                     {Status::Secured, 1},
                     {Status::Battery, 5}}));
  tDevice* newKeyboard = Keyboard();
  ASSERT_NE(newKeyboard, nullptr);
  EXPECT_NE(newKeyboard->DUID, oldDUID);
  EXPECT_EQ(newKeyboard->Model, PRODUCT_MODEL_CORDLESS_KEYBOARD_B);
  EXPECT_EQ(TakeNew(keyboardStatus), (Events{0x00050001})) << "only the battery, before the rescan";
  EXPECT_TRUE(TakeNew(keyboardKeys).empty());
  EXPECT_EQ(TakeNew(receiverStatus), (Events{0x00000302, 0x00000303}));
  EXPECT_FALSE(newKeyboard->bUserAct);
  EXPECT_FALSE(newKeyboard->bSecured);
  EXPECT_TRUE(trace.Contains("went during the dispatch"));
  EXPECT_EQ(trace.Count("ASSERT>"), 0u);
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
}

TEST_F(HIDKbdReceiverStatusTest, AHostWithoutDispatchGetsTheAssertionAndNoEvent) {
  Send(Base());
  ForgetEvents();
  PFN_DeviceDispatchEvent dispatch = host->api.DeviceDispatchEvent;
  host->api.DeviceDispatchEvent = nullptr;
  trace.Clear();
  Send(With(Base(), {{Status::Battery, 2}, {Status::LockState, 1}, {Status::UserAct, 1}}));
  host->api.DeviceDispatchEvent = dispatch;
  EXPECT_TRUE(trace.Contains("g_pDevMgrApi->DeviceDispatchEvent"));
  EXPECT_TRUE(TakeNew(keyboardStatus).empty());
  EXPECT_TRUE(TakeNew(receiverStatus).empty());
  EXPECT_EQ(Keyboard()->ulBattery, 2u) << "the status fields still follow the record";
  EXPECT_TRUE(Keyboard()->bUserAct);
}

// A surprise removal ends the read with 995: the thread ends, the records stay,
// and only a later registration, once the last one went, starts a new thread.
TEST_F(HIDKbdReceiverStatusTest, ARemovalEndsTheThreadAndALaterRegistrationStartsANewOne) {
  tDevice* rcv = Receiver();
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(rcv);
  HANDLE hThread = pInfo->hNotificationThread;
  ASSERT_TRUE(NotificationThreadIsRunning(hThread));
  // The thread reads again after the record SetUp waited for; the removal must
  // find that read under way, not race the thread to it.
  ASSERT_TRUE(kwin32::WaitThreadsSettled(testsupport::kWaitLimitMs)) << "the status thread did not come to rest";
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  simdrv::SurpriseRemove(driver);
  ASSERT_TRUE(testsupport::WaitSignalled(hThread));
  EXPECT_TRUE(trace.Contains("HIDKbdReceiverNotificationThread - Overlapped IO failed. 995.\n"));
  EXPECT_TRUE(trace.Contains("HIDKbdReceiverNotificationThread - Exit.\n"));
  EXPECT_EQ(trace.Count("ASSERT>"), 0u);
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(hThread, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(Receiver(), rcv) << "the record stays";
  EXPECT_EQ(pInfo->hNotificationThread, hThread) << "no new thread of its own";

  // The device is back under a new handle; the registrations go and come again.
  simdrv::Reinsert(driver);
  std::vector<tHWEvent*> regs = simhost::Routes(rcv->DUID, QD_EVENT_RECEIVER_STATUS);
  for (tHWEvent* pHWEvent : regs) SimHostUnregisterEvent(host, rcv, pHWEvent);
  EXPECT_EQ(pInfo->hNotificationThread, nullptr);
  CleanUpDriverHandle(&pInfo->hDevice);
  pInfo->hDevice = CreateFileA(pInfo->sDevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  ASSERT_NE(pInfo->hDevice, INVALID_HANDLE_VALUE);
  simhost::SimClient* client = simhost::ClientCreate("receiver status again");
  tHWEvent* pHWEvent = nullptr;
  ASSERT_EQ(SimHostRegisterEvent(host, rcv, {{QD_EVENT_RECEIVER_STATUS}}, nullptr, &pHWEvent), QD_SUCCESS);
  simhost::ClientBind(client, pHWEvent);
  EXPECT_TRUE(NotificationThreadIsRunning(pInfo->hNotificationThread));
  ASSERT_TRUE(WaitTaken());
  Send(With(Base(), {{Status::LockState, 1}}));
  EXPECT_FALSE(simhost::ClientReceived(client).empty());
  SimHostUnregisterEvent(host, rcv, pHWEvent);
  simhost::ClientDestroy(client);
}

// The stop cancels the pending read and waits for the driver to give it back,
// even when the driver answers the cancel late, before the thread's stack goes.
TEST_F(HIDKbdReceiverStatusTest, TheStopWaitsForTheCancelledRead) {
  simdrv::Driver* driver = simrcv::DriverOf(rx.receiverInterface);
  simdrv::Script late;
  late.action = simdrv::Action::IgnoreCancel;
  late.delayMs = 200;
  late.code = RCV_IOCTL_READ_EVENT;
  late.answer.assign(simrcv::kStatusRecordSize, 0);
  simdrv::PushScript(driver, late);
  // The record completes the read the thread has pending; its next read is the scripted one.
  simrcv::SendRecord(rx.receiverInterface, Base());
  ASSERT_TRUE(simdrv::WaitPending(driver, 1, testsupport::kWaitLimitMs));
  tDevice* rcv = Receiver();
  trace.Clear();
  for (tHWEvent* pHWEvent : simhost::Routes(rcv->DUID, QD_EVENT_RECEIVER_STATUS))
    SimHostUnregisterEvent(host, rcv, pHWEvent);
  EXPECT_EQ(KSTRDEVINFO(rcv)->hNotificationThread, nullptr);
  EXPECT_TRUE(trace.Contains("HIDKbdReceiverNotificationThread - Normal Thread Stop.\n"));
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
  EXPECT_FALSE(trace.Contains("Receiver event received"));
  EXPECT_EQ(simdrv::PendingCount(driver), 0u);
  EXPECT_EQ(simdrv::GuardViolations(driver), 0u);
}

}  // namespace
