/*
 * Builds on UsbWorld to run the receiver's status thread against a simulated receiver while the
 * keyboard's thread is replaced by one that only waits. SetUp installs both routines, plugs and
 * pairs a receiver and scans it, so a test starts with one receiver and one keyboard record. Send
 * and SetStatus then change what the driver reports and return once the status has been taken,
 * after which TakeNew gives the events a client has gained. AddClients has to run first for there
 * to be clients to ask.
 */
#include "ReceiverStatusWorld.h"

#include "HIDKbd.h"
#include "KestrelThreads.h"
#include "ListMgr.h"
#include "ProductTable.h"
#include "SimRegistrations.h"
#include "kwin32/testing.h"

namespace usbtest {

namespace {

// Stands in for the keyboard's notification thread, which is not under test here.
DWORD WINAPI KeyboardThreadStandIn(LPVOID posDevice) {
  // The thread parameter is the device's list position, not a pointer. Without a record or a stop
  // event the thread ends at once instead of waiting.
  auto* pDevice = (tDevice*)ListGetAt(g_pDeviceArea, &g_pDeviceArea->DeviceList, (tPosition)(ULONG_PTR)posDevice);
  HANDLE hStop = pDevice != nullptr ? KSTRDEVINFO(pDevice)->hStopThreadEvent : nullptr;
  if (hStop != nullptr) WaitForSingleObject(hStop, INFINITE);
  return 0;
}

}  // namespace

void ReceiverStatusWorld::SetUp() {
  UsbWorld::SetUp();
  previousKeyboardRoutine = KestrelNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD);
  previousReceiverRoutine = KestrelNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER);
  // Both routines have to be in place before EnumerateReceivers, since the scan already starts
  // threads with them.
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, KeyboardThreadStandIn);
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, HIDKbdReceiverNotificationThread);
  rx = PlugReceiver();
  simrcv::Pair(rx.receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  EnumerateReceivers();
  ASSERT_NE(Receiver(), nullptr);
  ASSERT_NE(Keyboard(), nullptr);
  // The scan's status callback registration started the receiver's thread.
  ASSERT_TRUE(WaitTaken());
}

void ReceiverStatusWorld::TearDown() {
  // A record may have queued work (the key read) that still holds its locks and
  // traces; the counts of locks and handles are taken once it has ended.
  EXPECT_TRUE(kwin32::WaitThreadsSettled(testsupport::kWaitLimitMs)) << "the module's threads did not come to rest";
  // The host's removal of the devices stops the threads and lets the
  // registrations go; the clients go after them.
  UsbWorld::TearDown();
  // The loop goes through the addresses of the members so that it can reset them too; they are
  // still null in a test that never called AddClients.
  for (simhost::SimClient** client : {&keyboardStatus, &keyboardKeys, &receiverStatus}) {
    if (*client != nullptr) simhost::ClientDestroy(*client);
    *client = nullptr;
  }
  // The counts are keyed by the client pointers just destroyed, so none may outlive them.
  seen.clear();
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_KEYBOARD, previousKeyboardRoutine);
  KestrelSetNotificationRoutine(NOTIFICATION_ROUTINE_RECEIVER, previousReceiverRoutine);
}

tDevice* ReceiverStatusWorld::Receiver() const {
  std::vector<tDevice*> found = OwnDevicesOfType(QD_DEVICETYPE_RECEIVER);
  // Two or more records give nullptr just as none does, so the checks in SetUp demand exactly one.
  return found.size() == 1 ? found[0] : nullptr;
}

tDevice* ReceiverStatusWorld::Keyboard() const {
  std::vector<tDevice*> found = OwnDevicesOfType(QD_DEVICETYPE_KEYBOARD);
  return found.size() == 1 ? found[0] : nullptr;
}

void ReceiverStatusWorld::AddClients() {
  struct Wanted {
    simhost::SimClient** client;
    const char* name;
    tDevice* pDevice;
    ULONG code;
  } wanted[] = {
      {&keyboardStatus, "keyboard status", Keyboard(), QD_EVENT_KEYBOARD_STATUS},
      {&keyboardKeys, "keyboard keys", Keyboard(), QD_EVENT_KEYBOARD_KEY},
      {&receiverStatus, "receiver status", Receiver(), QD_EVENT_RECEIVER_STATUS},
  };
  for (const Wanted& w : wanted) {
    *w.client = simhost::ClientCreate(w.name);
    tHWEvent* pHWEvent = nullptr;
    // A failed assertion leaves this function at once. The client is already stored in its member
    // by then, so TearDown still destroys it.
    ASSERT_EQ(SimHostRegisterEvent(host, w.pDevice, {{w.code}}, nullptr, &pHWEvent), QD_SUCCESS) << w.name;
    simhost::ClientBind(*w.client, pHWEvent);
  }
}

bool ReceiverStatusWorld::WaitTaken() {
  return simrcv::WaitStatusTaken(rx.receiverInterface, testsupport::kWaitLimitMs);
}

void ReceiverStatusWorld::Send(const simrcv::StatusRecord& record) {
  simrcv::SendRecord(rx.receiverInterface, record);
  EXPECT_TRUE(WaitTaken());
}

void ReceiverStatusWorld::SetStatus(simrcv::Status field, BYTE value) {
  simrcv::SetStatus(rx.receiverInterface, field, value);
  EXPECT_TRUE(WaitTaken());
}

std::vector<ULONG> ReceiverStatusWorld::TakeNew(simhost::SimClient* client) {
  std::vector<ULONG> data;
  if (client == nullptr) return data;
  std::vector<simhost::ReceivedEvent> received = simhost::ClientReceived(client);
  // A client not asked before starts at 0, because the map creates its entry with that value. If 2
  // events were seen and 5 have now been received, indexes 2 to 4 are returned and the count
  // becomes 5.
  for (size_t i = seen[client]; i < received.size(); ++i) data.push_back(received[i].ulEventData);
  seen[client] = received.size();
  return data;
}

simrcv::StatusRecord ReceiverStatusWorld::Record(std::initializer_list<std::pair<simrcv::Status, BYTE>> fields,
                                                 BYTE others) {
  simrcv::StatusRecord record{};
  // The default goes into every status field first and the named fields overwrite it, so the order
  // of the two loops matters. Bytes outside the status fields stay zero.
  for (size_t i = 0; i < simrcv::kStatusFields; ++i) record[simrcv::kStatusFieldOffset + i] = others;
  for (const auto& [field, value] : fields) record[simrcv::kStatusFieldOffset + (size_t)field] = value;
  return record;
}

}  // namespace usbtest
