// The keyboard's notification thread: the remove lock around each report, the end
// on its stop event, on a removed keyboard and on a refused start, and the keys it
// never leaves held.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "HIDKbd.h"
#include "KestrelAtomic.h"
#include "KeyboardWorld.h"

namespace {

using namespace usbtest;

constexpr BYTE kConsumer = 3;

// The lock count of the keyboard as each dispatch found it.
std::atomic<tDevice*> g_watched{nullptr};
std::atomic<LONG> g_lockAtDispatch{-100};
PFN_DeviceDispatchEvent g_hostDispatch = nullptr;

QDSTATUS WINAPI WatchingDispatch(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData, PVOID pData,
                                 ULONG ulDataSize) {
  if (pDevice == g_watched.load()) g_lockAtDispatch = AtomicLoad(pDevice->RemoveLock[UMD_KESTREL].lLock);
  return g_hostDispatch(pDevice, pHWEvent, ulEventData, pData, ulDataSize);
}

class HIDKbdKeyboardThreadTest : public KeyboardWorld {
 protected:
  void SetUp() override {
    KeyboardWorld::SetUp();
    ASSERT_NE(StartKeyboard(), nullptr);
  }
  // The thread lets go of the lock once its read is issued.
  bool WaitLockCount(LONG count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kWaitLimitMs);
    while (AtomicLoad(keyboard->RemoveLock[UMD_KESTREL].lLock) != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  bool WaitThreadEnded() { return testsupport::WaitSignalled(KSTRDEVINFO(keyboard)->hNotificationThread); }
  std::vector<DWORD> RequestCodes() {
    std::vector<DWORD> codes;
    for (const simdrv::RequestRecord& record : simdrv::History(Driver())) codes.push_back(record.code);
    return codes;
  }
};

TEST_F(HIDKbdKeyboardThreadTest, TheLockIsHeldForEachDispatchAndNeverWhileWaiting) {
  g_hostDispatch = host->api.DeviceDispatchEvent;
  host->api.DeviceDispatchEvent = WatchingDispatch;
  g_watched = keyboard;
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY, QD_SUCCESS);
  EXPECT_TRUE(WaitLockCount(0));

  Push(kConsumer, 0xE9);
  EXPECT_EQ(g_lockAtDispatch.load(), 1);
  EXPECT_TRUE(WaitLockCount(0));

  // A pending removal refuses the lock: the report is dropped and the next read is
  // issued without a lock to give back.
  SimHostSetRemovalPending(host, keyboard, TRUE);
  trace.Clear();
  Push(kConsumer, 0);
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - DEVICE IS BEEING REMOVED.\n"));
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown}));
  SimHostSetRemovalPending(host, keyboard, FALSE);
  Push(kConsumer, 0);
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown, kVolumeUp | kUp}));
  EXPECT_TRUE(WaitLockCount(0)) << "lock count " << AtomicLoad(keyboard->RemoveLock[UMD_KESTREL].lLock);
  g_watched = nullptr;
  host->api.DeviceDispatchEvent = g_hostDispatch;
}

// Stopped with Volume Up held: the read is cancelled and waited for, notifications
// go off, and the key that went down to the system comes up again.
TEST_F(HIDKbdKeyboardThreadTest, AStoppedThreadCancelsItsReadAndReleasesHeldKeys) {
  Register(QD_EVENT_KEYBOARD_KEY);
  Push(kConsumer, 0xE9);
  simdrv::Request read = lastRead;
  UnregisterAll();
  EXPECT_FALSE(simdrv::RequestPending(read));
  EXPECT_TRUE(simdrv::RequestCancelled(read));
  EXPECT_FALSE(simpnp::KeyNotificationsOn(kb.filter));
  EXPECT_EQ(Inputs(), (std::vector<std::string>{kVolumeUpDown, kVolumeUpUp}));
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
  EXPECT_NE(KSTRDEVINFO(keyboard)->hDevice, INVALID_HANDLE_VALUE) << "the filter stays open";
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - Normal Thread Stop.\n"));
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - CancelIo 1. LastError "));
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
}

// A driver that finishes the cancelled read late: the thread does not return (and
// give up the buffer and its event) before the read is over.
TEST_F(HIDKbdKeyboardThreadTest, TheThreadWaitsForACancelledReadThatEndsLate) {
  simdrv::Script late;
  late.action = simdrv::Action::IgnoreCancel;
  late.delayMs = 1000;
  late.code = KBDFLT_IOCTL_READ;
  late.answer = {5, 9, 0, 0, 0};
  simdrv::PushScript(Driver(), late);
  Register(QD_EVENT_KEYBOARD_KEY);
  simdrv::Request read = lastRead;
  UnregisterAll();
  EXPECT_FALSE(simdrv::RequestPending(read));
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
}

// The record's handle may have been given to another record meanwhile: the thread
// cancels the read on the handle it issued it on.
TEST_F(HIDKbdKeyboardThreadTest, TheThreadCancelsTheReadOfItsOwnHandle) {
  Register(QD_EVENT_KEYBOARD_KEY);
  simdrv::Request read = lastRead;
  HANDLE hOwn = KSTRDEVINFO(keyboard)->hDevice;
  HANDLE hOther = CreateFileA(simpnp::KeyboardFilterPath(simpnp::InterfacePath(kb.filterInterface)).c_str(),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, NULL);
  ASSERT_NE(hOther, INVALID_HANDLE_VALUE);
  AtomicStore(KSTRDEVINFO(keyboard)->hDevice, hOther);
  UnregisterAll();
  EXPECT_FALSE(simdrv::RequestPending(read));
  EXPECT_TRUE(simdrv::RequestCancelled(read));
  EXPECT_TRUE(trace.Contains("KestrelStopNotificationThread - Notification Thread stopped gracefully.\n"));
  KSTRDEVINFO(keyboard)->hDevice = hOwn;
  EXPECT_TRUE(CloseHandle(hOther));
}

// Unplugged with Volume Up held: the read ends with ERROR_OPERATION_ABORTED, the key
// comes up for the client and in the system, and the handle is marked closed.
TEST_F(HIDKbdKeyboardThreadTest, AnUnpluggedKeyboardReleasesItsHeldKeyAndClosesItsHandle) {
  simhost::SimClient* pClient = Register(QD_EVENT_KEYBOARD_KEY);
  Push(kConsumer, 0xE9);
  std::vector<DWORD> codesBefore = RequestCodes();
  simdrv::SurpriseRemove(Driver());
  ASSERT_TRUE(WaitThreadEnded());
  EXPECT_EQ(EventData(pClient), (std::vector<ULONG>{kVolumeUp | kDown, kVolumeUp | kUp}));
  EXPECT_EQ(Inputs(), (std::vector<std::string>{kVolumeUpDown, kVolumeUpUp}));
  for (ULONG slot : KSTRDEVINFO(keyboard)->ulKeySlot) EXPECT_EQ(slot, 0u);
  EXPECT_EQ(KSTRDEVINFO(keyboard)->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(RequestCodes(), codesBefore) << "nothing more is asked of a gone device";
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - Overlapped IO failed. LastError : 995.\n"));
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - Device Removed. Closing Handle.\n"));
  EXPECT_FALSE(trace.Contains("ASSERT>"));
  EXPECT_EQ(LockCount(keyboard), 0);
}

TEST_F(HIDKbdKeyboardThreadTest, AFilterThatRefusesNotificationsGetsNoRead) {
  simdrv::Script fail;
  fail.action = simdrv::Action::Fail;
  fail.error = ERROR_GEN_FAILURE;
  fail.code = KBDFLT_IOCTL_NOTIFICATIONS;
  simdrv::PushScript(Driver(), fail);
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  registrations.emplace_back(pHWEvent, QD_EVENT_KEYBOARD_KEY);
  EXPECT_EQ(KestrelRegisterEvent(keyboard, pHWEvent), QD_SUCCESS);
  ASSERT_TRUE(WaitThreadEnded());
  EXPECT_EQ(RequestCodes(),
            (std::vector<DWORD>{KBDFLT_IOCTL_PRODUCT_ID, KBDFLT_IOCTL_NOTIFICATIONS, KBDFLT_IOCTL_NOTIFICATIONS}));
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - Register Event Status 0.\n"));
  EXPECT_TRUE(trace.Contains("HIDKBDKeyboardNotificationThread - Exit.\n"));
  EXPECT_EQ(LockCount(keyboard), 0);
}

}  // namespace
