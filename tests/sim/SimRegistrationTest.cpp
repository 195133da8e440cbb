// Registrations made through the host (a client's and slot 11's callback
// registration), the host's routing of dispatched events, and the removal of a
// record that is no longer current.
#include <cstring>
#include <mutex>
#include <vector>

#include "KestrelReceiver.h"
#include "SimHostFixture.h"
#include "SimRegistrations.h"

namespace {

// Stand-ins for the module's exports.
QDSTATUS g_moduleAnswer = QD_SUCCESS;
// Holds what the stub was handed, in order. A refused record is in here too, because it is stored
// before g_moduleAnswer is returned.
std::vector<tHWEvent*> g_registered;
std::vector<ULONG> g_withdrawn;
QDSTATUS WINAPI StubRegister(tDevice*, tHWEvent* pHWEvent) {
  g_registered.push_back(pHWEvent);
  return g_moduleAnswer;
}
// Answers with something other than QD_SUCCESS, so that the result of SimHostUnregisterEvent tells
// whether the module was asked: QD_SUCCESS means that other registrations of the code remain.
QDSTATUS WINAPI StubUnregister(tDevice*, tEvent* pEvent) {
  g_withdrawn.push_back(pEvent->EventCode);
  return QD_MORE_PROCESSING_REQUIRED;
}
int g_cleanups = 0;
BOOL WINAPI StubCleanup(tDevice*) {
  ++g_cleanups;
  return TRUE;
}

struct CallbackCall {
  ULONGLONG DUID;
  DWORD threadId;
};
// Guards g_callbacks. The thread id is kept with each call so that a test can check where the
// callback ran.
std::mutex g_callbackLock;
std::vector<CallbackCall> g_callbacks;
BOOL WINAPI Callback(ULONGLONG DUID) {
  std::lock_guard<std::mutex> guard(g_callbackLock);
  g_callbacks.push_back({DUID, GetCurrentThreadId()});
  return TRUE;
}

class SimRegistrationTest : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    // These globals outlive the fixture, so each test starts by resetting them.
    g_moduleAnswer = QD_SUCCESS;
    g_registered.clear();
    g_withdrawn.clear();
    g_callbacks.clear();
    g_cleanups = 0;
    // No library is loaded in these tests; the host reaches the stubs through the same pointers a
    // load would fill.
    host->module.RegisterEvent = StubRegister;
    host->module.UnregisterEvent = StubUnregister;
    host->module.DeviceCleanup = StubCleanup;
  }
  void TearDown() override {
    // The clients are bound to records in the host's shared area, so they go while the host still
    // exists.
    for (simhost::SimClient* client : clients_) simhost::ClientDestroy(client);
    SimHostTest::TearDown();
  }
  // Builds a request the host accepts; tests then spoil one field at a time. Zeroing it first
  // means that hRegistration starts at 0, the value a refused request also ends with.
  tReceiverStatusRegistration Request(const tDevice* pDevice) {
    tReceiverStatusRegistration r;
    memset(&r, 0, sizeof(r));
    r.DUID = pDevice->DUID;
    r.EventCode = QD_EVENT_RECEIVER_STATUS;
    r.posDevice = pDevice->posDevice;
    r.ulFlags = RCV_STATUS_REGISTRATION_FLAGS;
    r.pCallback = Callback;
    return r;
  }
  // A client registration with its own client, answering `answer`.
  simhost::SimClient* Client(tDevice* pDevice, ULONG code, QDSTATUS answer, tHWEvent** ppHWEvent) {
    simhost::SimClient* client = simhost::ClientCreate("client");
    // Listed at once, so TearDown destroys the client even when the registration below fails.
    clients_.push_back(client);
    // ASSERT cannot be used here, as it returns without a value and this function has to return
    // one.
    EXPECT_EQ(SimHostRegisterEvent(host, pDevice, {{code}}, nullptr, ppHWEvent), QD_SUCCESS);
    // A client is bound to a record, which exists only after the registration has succeeded.
    simhost::ClientBind(client, *ppHWEvent);
    simhost::ClientSetDefaultAnswer(client, answer);
    return client;
  }
  std::vector<simhost::SimClient*> clients_;
};

// One request goes the whole way: the host builds its own record for the code, hands it to the
// module, routes the code on that device to it, and writes the same handle to the request and to
// the output value.
TEST_F(SimRegistrationTest, DeviceRegisterEventRegistersTheCallbackWithTheModule) {
  tDevice* pReceiver = NewKeyboard();
  tReceiverStatusRegistration request = Request(pReceiver);
  ULONGLONG out = 0;
  EXPECT_EQ(Api().DeviceRegisterEvent(pReceiver, &request, &out, 0, 0), QD_SUCCESS);

  EXPECT_EQ(request.Status, QD_SUCCESS);
  EXPECT_NE(request.hRegistration, 0u);
  EXPECT_NE(request.hRegistration, ~0ull);
  EXPECT_EQ(out, request.hRegistration);
  // The module got a record of the host's, holding the one event code.
  ASSERT_EQ(g_registered.size(), 1u);
  tHWEvent* pHWEvent = g_registered[0];
  // The flag is a bit mask with one bit per module number, not the number itself.
  EXPECT_EQ(pHWEvent->EventUMDFlag, 1u << UMD_KESTREL);
  EXPECT_EQ(pHWEvent->EventItems.ulItemCount, 1u);
  EXPECT_EQ(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS), std::vector<tHWEvent*>{pHWEvent});
  std::vector<SimCall> calls = SimHostCallsOf(host, "DeviceRegisterEvent");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[0], pReceiver->DUID);
  EXPECT_EQ(calls[0].args[1], QD_EVENT_RECEIVER_STATUS);
  EXPECT_EQ(calls[0].args[2], RCV_STATUS_REGISTRATION_FLAGS);
  EXPECT_EQ(SimHostCallsOf(host, "KestrelRegisterEvent").size(), 1u);

  // The device's removal withdraws the host's own registration.
  size_t records = simhost::EventRegistrationCount(host->pMainShare);
  EXPECT_TRUE(Api().DeviceRemove(UMD_KESTREL, pReceiver, QD_REMOVE_NOT_FOUND));
  // Looked up with the request's DUID, because the device's record is no longer current after the
  // removal.
  EXPECT_TRUE(simhost::Routes(request.DUID, QD_EVENT_RECEIVER_STATUS).empty());
  EXPECT_EQ(simhost::EventRegistrationCount(host->pMainShare), records - 1);
}

TEST_F(SimRegistrationTest, ARegistrationThatCannotBeMadeLeavesNothing) {
  tDevice* pReceiver = NewKeyboard();
  tDevice* pOther = NewKeyboard();
  // Each case makes the registration fail in one place. The prepare function may spoil the
  // request, refusal makes the host say no (QD_SUCCESS leaves it willing), and moduleAnswer is
  // what the stub returns. moduleCalls is 1 only in the last case, since the other three have to
  // fail before the module is asked.
  struct Case {
    const char* name;
    void (*prepare)(tReceiverStatusRegistration*, const tDevice* pOther);
    QDSTATUS refusal;
    QDSTATUS moduleAnswer;
    QDSTATUS expected;
    size_t moduleCalls;
  } cases[] = {
      {"another device's DUID", [](tReceiverStatusRegistration* r, const tDevice* o) { r->DUID = o->DUID; }, QD_SUCCESS,
       QD_SUCCESS, QD_INVALID_DUID, 0},
      {"no callback", [](tReceiverStatusRegistration* r, const tDevice*) { r->pCallback = nullptr; }, QD_SUCCESS,
       QD_SUCCESS, QD_INVALID_CALLBACK, 0},
      {"the host's refusal", [](tReceiverStatusRegistration*, const tDevice*) {}, QD_UNSUCCESSFULL, QD_SUCCESS,
       QD_UNSUCCESSFULL, 0},
      {"the module's refusal", [](tReceiverStatusRegistration*, const tDevice*) {}, QD_SUCCESS, QD_NOT_IMPLEMENTED,
       QD_NOT_IMPLEMENTED, 1},
  };
  // Compared after every case, so a record made for a registration that the module then refuses
  // has to be freed again.
  size_t records = simhost::EventRegistrationCount(host->pMainShare);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_registered.clear();
    // Set in every round, so the QD_SUCCESS of the fourth case also lifts the refusal of the
    // third.
    SimHostSetRegisterEventRefusal(host, c.refusal);
    g_moduleAnswer = c.moduleAnswer;
    tReceiverStatusRegistration request = Request(pReceiver);
    c.prepare(&request, pOther);
    ULONGLONG out = 1;
    EXPECT_EQ(Api().DeviceRegisterEvent(pReceiver, &request, &out, 0, 0), c.expected);
    EXPECT_EQ(request.Status, c.expected);
    EXPECT_EQ(request.hRegistration, 0u);
    EXPECT_EQ(g_registered.size(), c.moduleCalls);
    EXPECT_TRUE(simhost::Routes(pReceiver->DUID, QD_EVENT_RECEIVER_STATUS).empty());
    EXPECT_EQ(simhost::EventRegistrationCount(host->pMainShare), records);
  }
}

TEST_F(SimRegistrationTest, AnEventReachesEveryRegistrationOfItsCodeOnItsDeviceInOrder) {
  tDevice* pDevice = NewKeyboard();
  tDevice* pOther = NewKeyboard();
  tHWEvent *pFirst, *pSecond, *pRoller, *pElsewhere;
  simhost::SimClient* first = Client(pDevice, QD_EVENT_KEYBOARD_KEY, QD_MORE_PROCESSING_REQUIRED, &pFirst);
  tHWEvent* pCallbackReg = nullptr;
  // Routed like the others but with a callback in place of a client; the module is not told,
  // because pFirst already holds the code.
  ASSERT_EQ(SimHostRegisterEvent(host, pDevice, {{QD_EVENT_KEYBOARD_KEY}}, Callback, &pCallbackReg), QD_SUCCESS);
  simhost::SimClient* second = Client(pDevice, QD_EVENT_KEYBOARD_KEY, QD_MORE_PROCESSING_REQUIRED, &pSecond);
  simhost::SimClient* roller = Client(pDevice, QD_EVENT_KEYBOARD_WHEEL, QD_SUCCESS, &pRoller);
  simhost::SimClient* elsewhere = Client(pOther, QD_EVENT_KEYBOARD_KEY, QD_SUCCESS, &pElsewhere);

  // Named by whichever registration the module holds, the event goes to all three.
  EXPECT_EQ(Api().DeviceDispatchEvent(pDevice, pSecond, 0x010C00E9, nullptr, 0), QD_MORE_PROCESSING_REQUIRED);
  ASSERT_EQ(simhost::ClientReceived(first).size(), 1u);
  ASSERT_EQ(simhost::ClientReceived(second).size(), 1u);
  EXPECT_EQ(simhost::ClientReceived(first)[0].pHWEvent, pFirst);
  EXPECT_EQ(simhost::ClientReceived(first)[0].ulEventData, 0x010C00E9u);
  {
    std::lock_guard<std::mutex> guard(g_callbackLock);
    ASSERT_EQ(g_callbacks.size(), 1u);
    EXPECT_EQ(g_callbacks[0].DUID, pDevice->DUID);
    // The callback runs on the dispatching thread, before DeviceDispatchEvent returns.
    EXPECT_EQ(g_callbacks[0].threadId, GetCurrentThreadId());
  }
  EXPECT_TRUE(simhost::ClientReceived(roller).empty());
  EXPECT_TRUE(simhost::ClientReceived(elsewhere).empty());

  // One consuming client makes it consumed; a callback never does.
  simhost::ClientQueueAnswer(second, QD_SUCCESS);
  // The queued answer counts once: second says QD_SUCCESS, first still says
  // QD_MORE_PROCESSING_REQUIRED, and one consumer is enough for QD_SUCCESS. The next line succeeds
  // because roller consumes by default.
  EXPECT_EQ(Api().DeviceDispatchEvent(pDevice, pFirst, 0x020C00E9, nullptr, 0), QD_SUCCESS);
  EXPECT_EQ(Api().DeviceDispatchEvent(pDevice, pRoller, 0x00010000, nullptr, 0), QD_SUCCESS);

  // The module heard of the first registration of each code on each device only.
  EXPECT_EQ(g_registered, (std::vector<tHWEvent*>{pFirst, pRoller, pElsewhere}));

  // A withdrawn registration gets nothing more; the others of its code keep
  // receiving what the module names with the record it still holds.
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pFirst), QD_SUCCESS);
  EXPECT_TRUE(g_withdrawn.empty()) << "other registrations of the code remain";
  Api().DeviceDispatchEvent(pDevice, pFirst, 0x010C00E9, nullptr, 0);
  // Three key events were dispatched, the third after pFirst was withdrawn, so first has 2 and
  // second has 3. The wheel event went to neither.
  EXPECT_EQ(simhost::ClientReceived(first).size(), 2u);
  EXPECT_EQ(simhost::ClientReceived(second).size(), 3u);
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pFirst), QD_INVALID_HANDLE) << "withdrawn once";

  // The last registration of the code withdraws it from the module.
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pCallbackReg), QD_SUCCESS);
  // pSecond still holds the code, so the module is not told yet.
  EXPECT_TRUE(g_withdrawn.empty());
  // This was the last registration of the code, so the stub is called and its answer is passed on
  // as the result.
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pSecond), QD_MORE_PROCESSING_REQUIRED);
  EXPECT_EQ(g_withdrawn, std::vector<ULONG>{QD_EVENT_KEYBOARD_KEY});
  EXPECT_TRUE(simhost::Routes(pDevice->DUID, QD_EVENT_KEYBOARD_KEY).empty());
}

// A registration that shares some of its codes with those already registered: the
// module hears of the new codes only, through a record of the host's own, and each
// code leaves the module with its last registration.
TEST_F(SimRegistrationTest, APartlyNewRegistrationReachesTheModuleForItsNewCodesOnly) {
  tDevice* pDevice = NewKeyboard();
  // Taken before any registration, so that the last check also covers the record the host makes
  // for itself.
  size_t records = simhost::EventRegistrationCount(host->pMainShare);
  tHWEvent *pKey, *pBoth;
  simhost::SimClient* key = Client(pDevice, QD_EVENT_KEYBOARD_KEY, QD_MORE_PROCESSING_REQUIRED, &pKey);
  simhost::SimClient* both = simhost::ClientCreate("both");
  clients_.push_back(both);
  // The module already holds the key code through pKey, so only the wheel code is new. It cannot
  // be given pBoth, which lists both codes, and gets a one-code record as its second registration.
  ASSERT_EQ(SimHostRegisterEvent(host, pDevice, {{QD_EVENT_KEYBOARD_KEY}, {QD_EVENT_KEYBOARD_WHEEL}}, nullptr, &pBoth),
            QD_SUCCESS);
  simhost::ClientBind(both, pBoth);
  simhost::ClientSetDefaultAnswer(both, QD_MORE_PROCESSING_REQUIRED);

  ASSERT_EQ(g_registered.size(), 2u);
  EXPECT_EQ(g_registered[0], pKey);
  tHWEvent* pWheel = g_registered[1];
  ASSERT_NE(pWheel, pBoth);
  EXPECT_EQ(pWheel->EventItems.ulItemCount, 1u);
  // First is a position: masked with POS_OFFSET_MASK it gives a byte offset from the start of the
  // shared main area. A tListItem header lies there, and the tEventItem follows directly behind
  // it.
  auto* pItem = (const tListItem*)((const BYTE*)host->pMainShare + (pWheel->EventItems.First & POS_OFFSET_MASK));
  EXPECT_EQ(((const tEventItem*)(pItem + 1))->EventCode, QD_EVENT_KEYBOARD_WHEEL);

  // The client is bound to pBoth, not to pWheel, and still receives the event, because routing
  // goes by device and code and not by the record the module names.
  Api().DeviceDispatchEvent(pDevice, pWheel, 0x00010000, nullptr, 0);
  EXPECT_EQ(simhost::ClientReceived(key).size(), 0u) << "not registered for the roller";
  EXPECT_EQ(simhost::ClientReceived(both).size(), 1u);
  Api().DeviceDispatchEvent(pDevice, pKey, 0x010C00E9, nullptr, 0);
  EXPECT_EQ(simhost::ClientReceived(key).size(), 1u);
  EXPECT_EQ(simhost::ClientReceived(both).size(), 2u);

  // pBoth still covers the key code, so the module hears nothing and goes on naming pKey. That
  // dispatch then reaches both alone, bringing it to 3: one wheel and two key events.
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pKey), QD_SUCCESS);
  EXPECT_TRUE(g_withdrawn.empty());
  Api().DeviceDispatchEvent(pDevice, pKey, 0x010C00E9, nullptr, 0);
  EXPECT_EQ(simhost::ClientReceived(key).size(), 1u);
  EXPECT_EQ(simhost::ClientReceived(both).size(), 3u);

  // Now each code loses its last registration, so the module is told of both, the key first. With
  // pKey, pBoth and pWheel gone, the record count is back where it started.
  SimHostUnregisterEvent(host, pDevice, pBoth);
  EXPECT_EQ(g_withdrawn, (std::vector<ULONG>{QD_EVENT_KEYBOARD_KEY, QD_EVENT_KEYBOARD_WHEEL}));
  EXPECT_EQ(simhost::EventRegistrationCount(host->pMainShare), records) << "the host's own record went too";
}

// A registration the module refuses holds nothing: the next one of the code is
// registered with the module again.
TEST_F(SimRegistrationTest, AfterARefusalTheNextRegistrationOfTheCodeReachesTheModule) {
  tDevice* pDevice = NewKeyboard();
  // The stub refuses the whole registration, so neither of its two codes may stay marked as held
  // by the module.
  g_moduleAnswer = QD_INVALID_EVENT;
  tHWEvent* pRefused = nullptr;
  EXPECT_EQ(SimHostRegisterEvent(host, pDevice, {{QD_EVENT_KEYBOARD_KEY}, {0x02000005}}, nullptr, &pRefused),
            QD_INVALID_EVENT);
  EXPECT_EQ(pRefused, nullptr);
  g_moduleAnswer = QD_SUCCESS;
  tHWEvent* pValid = nullptr;
  Client(pDevice, QD_EVENT_KEYBOARD_KEY, QD_SUCCESS, &pValid);
  // One call for the refused record and one for the valid one. Had the host kept the key code as
  // registered, the second call would not have been made and the size would be 1.
  EXPECT_EQ(g_registered.size(), 2u);
  EXPECT_EQ(g_registered.back(), pValid);
  EXPECT_EQ(simhost::Routes(pDevice->DUID, QD_EVENT_KEYBOARD_KEY), std::vector<tHWEvent*>{pValid});
}

TEST_F(SimRegistrationTest, ARegistrationRoutedNowhereReachesOnlyItsBoundClient) {
  tDevice* pDevice = NewKeyboard();
  tHWEvent* pRouted = nullptr;
  Client(pDevice, QD_EVENT_KEYBOARD_KEY, QD_SUCCESS, &pRouted);
  // Made directly in the shared area and not through SimHostRegisterEvent, so the host has no
  // route for it, although its code and device match those of pRouted.
  tHWEvent* pOwn = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  simhost::SimClient* own = simhost::ClientCreate("own");
  clients_.push_back(own);
  simhost::ClientBind(own, pOwn);
  simhost::ClientSetDefaultAnswer(own, QD_INVALID_EVENT);
  // With no route to follow, the event goes to the client bound to the record, and that client's
  // answer comes back unchanged instead of being combined with others.
  EXPECT_EQ(Api().DeviceDispatchEvent(pDevice, pOwn, 1, nullptr, 0), QD_INVALID_EVENT) << "its answer as it is";
  EXPECT_EQ(simhost::ClientReceived(own).size(), 1u);
  // clients_[0] is the one Client() made for pRouted above; sharing the code does not bring it the
  // event.
  EXPECT_EQ(simhost::ClientReceived(clients_[0]).size(), 0u);
  // The test created this record itself, so no unregistration frees it.
  simhost::EventRegistrationFree(host->pMainShare, pOwn);
}

TEST_F(SimRegistrationTest, ARecordWhosePositionIsObsoleteIsNotRemovedAgain) {
  tDevice* pDevice = NewKeyboard();
  // A second device stays behind, so a repeated removal that wrongly took another one would show
  // in the device count.
  NewKeyboard();
  EXPECT_TRUE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  EXPECT_EQ(g_cleanups, 1);
  ULONG count = SimHostDeviceCount(host);
  // The same pointer again, now to a record that is no longer current: the call has to answer
  // FALSE without a second cleanup and without changing the count.
  EXPECT_FALSE(Api().DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND));
  EXPECT_EQ(g_cleanups, 1) << "the old record was not touched";
  EXPECT_EQ(SimHostDeviceCount(host), count);
  std::vector<SimCall> removals = SimHostCallsOf(host, "DeviceRemove");
  // The refused attempt is recorded as well, with FALSE as its result.
  ASSERT_EQ(removals.size(), 2u);
  EXPECT_EQ(removals[1].args[1], (ULONGLONG)(ULONG_PTR)pDevice) << "recorded by address, not by a stale DUID";
  EXPECT_EQ(removals[1].result, (ULONGLONG)FALSE);
}

}  // namespace
