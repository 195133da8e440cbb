// The frame's notification threads against the simulated host: exit with more
// devices than one pass takes, disconnect while a thread needs the device list, a
// client that withdraws inside its own event, and clients that share a keyboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Debug.h"
#include "Kestrel.h"
#include "KestrelLockIds.h"
#include "KestrelThreads.h"
#include "ListMgr.h"
#include "ModuleOnHost.h"
#include "OrkaKstr.h"
#include "SimHostFixture.h"
#include "SimRegistrations.h"
#include "SynchMgr.h"
#include "TestSupport.h"
#include "kwin32/testing.h"

namespace {

constexpr ULONG kUnknownKeyboardEvent = 0x02000005;
constexpr ULONG kKeyDown = 0x010C00E9;

// What the stand-in notification routines did, and a way to wait for it.
struct RoutineLog {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  int ended = 0;
  int lookups = 0;  // the host handed the ending thread its device
  void Note(int RoutineLog::*counter) {
    {
      std::lock_guard<std::mutex> guard(lock);
      ++(this->*counter);
    }
    changed.notify_all();
  }
  bool WaitFor(int RoutineLog::*counter, int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(testsupport::kWaitLimitMs),
                            [&] { return this->*counter >= count; });
  }
  int Get(int RoutineLog::*counter) {
    std::lock_guard<std::mutex> guard(lock);
    return this->*counter;
  }
};
RoutineLog* g_log = nullptr;
// Set by a test: the keyboard thread hands one key event to its key registration.
HANDLE g_hDispatchRequest = nullptr;

tDevice* DeviceAt(LPVOID posDevice) {
  return (tDevice*)ListGetAt(g_pDeviceArea, KestrelDeviceList(), (tPosition)(ULONG_PTR)posDevice);
}

// Stands in for the keyboard thread: dispatches a key when asked, and once told to
// stop asks the host for its device, as the real thread begins its work, before it
// ends.
DWORD WINAPI KeyboardRoutine(LPVOID posDevice) {
  tDevice* pDevice = DeviceAt(posDevice);
  if (pDevice == nullptr) return 1;
  ULONGLONG DUID = pDevice->DUID;
  HANDLE waits[2] = {KSTRDEVINFO(pDevice)->hStopThreadEvent, g_hDispatchRequest};
  g_log->Note(&RoutineLog::started);
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    tHWEvent* pKeyEvent = AtomicLoad(KSTRDEVINFO(pDevice)->pKeyEvent);
    if (pKeyEvent != nullptr) g_pDevMgrApi->DeviceDispatchEvent(pDevice, pKeyEvent, kKeyDown, nullptr, 0);
  }
  tDevice* pFound = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_HIDKBDKeyboardNotificationThread, DUID);
  if (pFound != nullptr) {
    g_log->Note(&RoutineLog::lookups);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKBDKeyboardNotificationThread, pFound);
  }
  g_log->Note(&RoutineLog::ended);
  return 0;
}

class FrameThreads : public SimHostTest {
 protected:
  void SetUp() override {
    SimHostTest::SetUp();
    g_log = &log;
    g_hDispatchRequest = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ModuleOnHost(host, &ksMain);
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, KeyboardRoutine);
    // The first line the module writes opens process-wide objects of the display.
    DebugTraceLine(DEBUG_FLAG_MODULE, "FrameThreads - Ready.\n");
    handlesBefore = kwin32::LiveHandleCount();
    trace.Clear();
  }
  void TearDown() override {
    for (tDevice* pDevice : OwnDevices()) host->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
    EXPECT_TRUE(SimHostLeakedLocks(host).empty()) << "a remove lock was left held";
    EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore) << "a handle or thread was left open";
    for (simhost::SimClient* client : clients) simhost::ClientDestroy(client);
    KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, nullptr);
    CloseHandle(g_hDispatchRequest);
    g_hDispatchRequest = nullptr;
    ModuleOffHost();
    SimHostTest::TearDown();
    g_log = nullptr;
  }

  std::vector<tDevice*> OwnDevices() {
    std::vector<tDevice*> own;
    for (tDevice* pDevice : SimHostDevices(host))
      if (KestrelIsOwnDevice(pDevice)) own.push_back(pDevice);
    return own;
  }
  tDevice* NewOwnKeyboard() {
    tDevice* pDevice = NewKeyboard();
    if (pDevice != nullptr) KestrelDeviceInit(pDevice);
    return pDevice;
  }
  // A client of the host registered for the codes, answering "not consumed".
  simhost::SimClient* NewClient(tDevice* pDevice, const std::vector<simhost::EventItemEntry>& items,
                                QDSTATUS* pStatus, tHWEvent** ppHWEvent) {
    simhost::SimClient* client = simhost::ClientCreate("client");
    clients.push_back(client);
    *pStatus = SimHostRegisterEvent(host, pDevice, items, nullptr, ppHWEvent);
    if (*ppHWEvent != nullptr) simhost::ClientBind(client, *ppHWEvent);
    simhost::ClientSetDefaultAnswer(client, QD_MORE_PROCESSING_REQUIRED);
    return client;
  }
  LONG LockCount(const tDevice* pDevice) const { return AtomicLoad(pDevice->RemoveLock[UMD_KESTREL].lLock); }

  RoutineLog log;
  tKSMain ksMain{};
  size_t handlesBefore = 0;
  std::vector<simhost::SimClient*> clients;
  testsupport::TraceCapture trace;
};

// More devices than one pass of exit takes, each with its thread and its driver
// handle: nothing of the module is left when exit returns.
TEST_F(FrameThreads, ExitLeavesNoDeviceThreadOrHandleOfTheModule) {
  constexpr int kDevices = 70;
  // More devices than the host has registration records: one record serves them all.
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_NE(pHWEvent, nullptr);
  for (int i = 0; i < kDevices; ++i) {
    tDevice* pDevice = NewOwnKeyboard();
    ASSERT_NE(pDevice, nullptr);
    KSTRDEVINFO(pDevice)->hDevice = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // stands in for the driver
    ASSERT_EQ(KestrelRegisterEvent(pDevice, pHWEvent), QD_SUCCESS);
  }
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, kDevices));

  EXPECT_TRUE(KestrelMainExit());

  EXPECT_TRUE(OwnDevices().empty());
  EXPECT_EQ(log.Get(&RoutineLog::ended), kDevices) << "every thread ended before exit returned";
  EXPECT_EQ(SimHostCallsOf(host, "KestrelDeviceCleanup").size(), (size_t)kDevices);
  EXPECT_FALSE(trace.Contains("Terminate it."));
  EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore);
  simhost::EventRegistrationFree(host->pMainShare, pHWEvent);
}

// The thread needs the device list to end; disconnect stops it outside the list's
// region, so it ends by itself and gives its lock back.
TEST_F(FrameThreads, DisconnectLetsAThreadThatNeedsTheDeviceListEndGracefully) {
  tDevice* pDevice = NewOwnKeyboard();
  ASSERT_NE(pDevice, nullptr);
  QDSTATUS status;
  tHWEvent* pHWEvent = nullptr;
  NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}}, &status, &pHWEvent);
  ASSERT_EQ(status, QD_SUCCESS);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, 1));

  EXPECT_TRUE(KestrelDisconnect());

  EXPECT_EQ(log.Get(&RoutineLog::ended), 1);
  EXPECT_EQ(log.Get(&RoutineLog::lookups), 1) << "the host found the device for the ending thread";
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
  EXPECT_FALSE(trace.Contains("Terminate it."));
  EXPECT_TRUE(trace.Contains("KestrelDisconnect - Thread Stopped.\n"));
  EXPECT_EQ(KSTRDEVINFO(pDevice)->hNotificationThread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(LockCount(pDevice), 0) << "neither the thread's lock nor disconnect's own was left";
}

// A callback registration that withdraws itself from inside the event the keyboard
// thread dispatches: the stop runs on that thread and must not wait for itself.
SimHost* g_host = nullptr;
tDevice* g_device = nullptr;
tHWEvent* g_selfRegistration = nullptr;
QDSTATUS g_insideStatus = QD_INTERNAL_ERROR;
BOOL WINAPI WithdrawInsideTheEvent(ULONGLONG) {
  g_insideStatus = SimHostUnregisterEvent(g_host, g_device, g_selfRegistration);
  return TRUE;
}

TEST_F(FrameThreads, AClientThatWithdrawsInsideItsEventEndsTheThreadWithoutAWaitForItself) {
  tDevice* pDevice = NewOwnKeyboard();
  ASSERT_NE(pDevice, nullptr);
  g_host = host;
  g_device = pDevice;
  ASSERT_EQ(SimHostRegisterEvent(host, pDevice, {{QD_EVENT_KEYBOARD_KEY}}, WithdrawInsideTheEvent, &g_selfRegistration),
            QD_SUCCESS);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, 1));

  SetEvent(g_hDispatchRequest);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::ended, 1));
  EXPECT_EQ(g_insideStatus, QD_SUCCESS);
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Stopping the calling thread itself.\n"));
  EXPECT_FALSE(trace.Contains("Terminate it."));
  EXPECT_EQ(KSTRDEVINFO(pDevice)->hNotificationThread, nullptr);
  EXPECT_EQ(KSTRDEVINFO(pDevice)->hStopThreadEvent, nullptr);
  EXPECT_EQ(KSTRDEVINFO(pDevice)->pKeyEvent, nullptr);

  // A new registration gets a new thread; the next stop closes the old thread's
  // handles as well as the new one's.
  QDSTATUS status;
  tHWEvent* pHWEvent = nullptr;
  NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}}, &status, &pHWEvent);
  ASSERT_EQ(status, QD_SUCCESS);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, 2));
  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pHWEvent), QD_SUCCESS);
  EXPECT_EQ(log.Get(&RoutineLog::ended), 2);
  EXPECT_EQ(kwin32::LiveHandleCount(), handlesBefore);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

// The module keeps one registration per kind of event; the host gives every client
// what the module dispatches.
TEST_F(FrameThreads, TwoClientsOnOneKeyboardOneWithdrawsTheOtherKeepsReceiving) {
  tDevice* pDevice = NewOwnKeyboard();
  ASSERT_NE(pDevice, nullptr);
  QDSTATUS status;
  tHWEvent *pFirst = nullptr, *pSecond = nullptr;
  simhost::SimClient* first = NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}}, &status, &pFirst);
  ASSERT_EQ(status, QD_SUCCESS);
  simhost::SimClient* second = NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}}, &status, &pSecond);
  ASSERT_EQ(status, QD_SUCCESS);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, 1));
  SetEvent(g_hDispatchRequest);
  ASSERT_TRUE(simhost::ClientWaitReceived(first, 1, testsupport::kWaitLimitMs));
  ASSERT_TRUE(simhost::ClientWaitReceived(second, 1, testsupport::kWaitLimitMs));

  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pFirst), QD_SUCCESS);
  EXPECT_TRUE(NotificationThreadIsRunning(KSTRDEVINFO(pDevice)->hNotificationThread));
  SetEvent(g_hDispatchRequest);
  ASSERT_TRUE(simhost::ClientWaitReceived(second, 2, testsupport::kWaitLimitMs));
  EXPECT_EQ(simhost::ClientReceived(second)[1].ulEventData, kKeyDown);
  EXPECT_EQ(simhost::ClientReceived(first).size(), 1u) << "withdrawn";

  EXPECT_EQ(SimHostUnregisterEvent(host, pDevice, pSecond), QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(pDevice)->hNotificationThread, nullptr) << "the last one stops the thread";
  EXPECT_EQ(SimHostCallsOf(host, "KestrelRegisterEvent").size(), 1u);
  EXPECT_EQ(SimHostCallsOf(host, "KestrelUnregisterEvent").size(), 1u);
  EXPECT_FALSE(trace.Contains("ASSERT>"));
}

TEST_F(FrameThreads, ARefusedRegistrationLeavesTheSlotToTheNextValidOne) {
  tDevice* pDevice = NewOwnKeyboard();
  ASSERT_NE(pDevice, nullptr);
  QDSTATUS status;
  tHWEvent *pRefused = nullptr, *pValid = nullptr;
  size_t undeliveredBefore = simhost::UndeliveredEventCount();
  NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}, {kUnknownKeyboardEvent}}, &status, &pRefused);
  EXPECT_EQ(status, QD_INVALID_EVENT);
  EXPECT_EQ(KSTRDEVINFO(pDevice)->pKeyEvent, nullptr);
  simhost::SimClient* valid = NewClient(pDevice, {{QD_EVENT_KEYBOARD_KEY}}, &status, &pValid);
  ASSERT_EQ(status, QD_SUCCESS);
  EXPECT_EQ(KSTRDEVINFO(pDevice)->pKeyEvent, pValid);
  ASSERT_TRUE(log.WaitFor(&RoutineLog::started, 1));

  SetEvent(g_hDispatchRequest);
  ASSERT_TRUE(simhost::ClientWaitReceived(valid, 1, testsupport::kWaitLimitMs));
  EXPECT_EQ(simhost::ClientReceived(valid)[0].pHWEvent, pValid);
  EXPECT_EQ(simhost::UndeliveredEventCount(), undeliveredBefore);
}

}  // namespace
