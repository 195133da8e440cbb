// The host's registration records in the shared main area and the routing of
// dispatched events to simulated clients.
#include <gtest/gtest.h>

#include <cstring>

#include "ListMgr.h"
#include "SimEvents.h"
#include "SimHost.h"
#include "TestSupport.h"

using simhost::EventItemEntry;

namespace {

class HostEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    SimHostConfig config;
    config.bStartWorkItems = FALSE;
    host = SimHostCreate(&config);
    ASSERT_NE(host, nullptr);
    device = host->api.DeviceCreate(0, QD_DEVICETYPE_KEYBOARD, UMD_KESTREL, 0, 0, QD_USB, KSTRDEVINFO_SIZE);
    ASSERT_NE(device, nullptr);
    client = simhost::ClientCreate("key client");
  }
  // The host goes last because releasing the remove lock still needs both the host and the device.
  void TearDown() override {
    simhost::ClientDestroy(client);
    SimHostReleaseRemoveLock(host, UMD_KESTREL, device);
    SimHostDestroy(host);
  }
  SimHost* host = nullptr;
  tDevice* device = nullptr;
  simhost::SimClient* client = nullptr;
};

}  // namespace

// The module walks the items with its own list functions, based on tMainShare.
TEST_F(HostEvents, RegistrationItemsAreAListBasedOnTheMainArea) {
  tHWEvent* reg = simhost::EventRegistrationCreate(
      host->pMainShare, 1u << UMD_KESTREL,
      {{QD_EVENT_KEYBOARD_KEY}, {QD_EVENT_KEYBOARD_WHEEL, QD_EVENT_FLAG_SNIFFING}, {QD_EVENT_KEYBOARD_STATUS}});
  ASSERT_NE(reg, nullptr);
  BYTE* base = reinterpret_cast<BYTE*>(host->pMainShare);
  // The registration must lie between the start of the host-owned part and WorkItemList, so that
  // it cannot overlap the work items.
  EXPECT_GE((BYTE*)reg, base + MAINSHARE_HOST_OWNED_OFFSET);
  EXPECT_LT((BYTE*)reg, base + offsetof(tMainShare, WorkItemList));
  // Read by raw offset and not by field name, so a change in the structure's layout would show up
  // here. The same holds for the offsets 0x00 and 0x40 in the items below.
  EXPECT_EQ(*(ULONG*)((BYTE*)reg + 0x14), 1u << UMD_KESTREL);

  std::vector<std::pair<ULONG, BYTE>> seen;
  tPosition pos;
  // ListGetFirst stores the position and ListGetNext moves it on, so `pos` always belongs to the
  // item being looked at. The comparison after the loop covers the order of the items as well as
  // their values.
  for (BYTE* item = (BYTE*)ListGetFirst(host->pMainShare, &reg->EventItems, &pos); item != nullptr;
       item = (BYTE*)ListGetNext(host->pMainShare, &reg->EventItems, &pos)) {
    EXPECT_TRUE(ListAssertPosition(host->pMainShare, pos));
    seen.push_back({*(ULONG*)(item + 0x00), *(item + 0x40)});
  }
  const std::vector<std::pair<ULONG, BYTE>> expected = {
      {QD_EVENT_KEYBOARD_KEY, 0}, {QD_EVENT_KEYBOARD_WHEEL, QD_EVENT_FLAG_SNIFFING}, {QD_EVENT_KEYBOARD_STATUS, 0}};
  EXPECT_EQ(seen, expected);

  // A freed registration leaves only obsolete positions behind.
  tPosition first = reg->EventItems.First;
  simhost::EventRegistrationFree(host->pMainShare, reg);
  EXPECT_FALSE(ListAssertPosition(host->pMainShare, first));
  EXPECT_EQ(simhost::EventRegistrationCount(host->pMainShare), 0u);
  // A new occupant of the slot has a new position.
  tHWEvent* again = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  ASSERT_NE(again, nullptr);
  // The bits under POS_OFFSET_MASK locate the slot and are the same for both occupants. The
  // remaining bits differ, which is how an old position is told from a new one in the same place.
  EXPECT_EQ(again->EventItems.First & POS_OFFSET_MASK, first & POS_OFFSET_MASK);
  EXPECT_NE(again->EventItems.First, first);
}

// Pins the raw layout: an 8-byte value at 0x00 and the 4-byte event at 0x10.
TEST(HostEventRecords, WithdrawalRecordLayout) {
  tEvent record = simhost::EventRecord(0x00312345ull, QD_EVENT_KEYBOARD_WHEEL);
  BYTE* raw = reinterpret_cast<BYTE*>(&record);
  EXPECT_EQ(*(ULONGLONG*)(raw + 0x00), 0x00312345ull);
  EXPECT_EQ(*(ULONG*)(raw + 0x10), QD_EVENT_KEYBOARD_WHEEL);
}

TEST_F(HostEvents, DispatchReachesTheBoundClientWhichAnswersAsScripted) {
  tHWEvent* reg = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  // No client is bound to this registration. A dispatch to it must return
  // QD_MORE_PROCESSING_REQUIRED and count as undelivered.
  tHWEvent* unbound = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  simhost::ClientBind(client, reg);
  // Queued answers are used in the order they were queued, one for each dispatch that reaches the
  // client.
  simhost::ClientQueueAnswer(client, QD_MORE_PROCESSING_REQUIRED);
  simhost::ClientQueueAnswer(client, QD_CLIENT_UNLOADED);
  ASSERT_NE(host->api.DeviceDispatchEvent, nullptr);
  // The counter takes no host or client argument, so other tests may have raised it already; only
  // the difference is checked.
  size_t undeliveredBefore = simhost::UndeliveredEventCount();

  // Sixteen characters and the terminating zero make 17 bytes. The event data built from it is (17
  // << 16) | 0x0204 = 0x00110204, so the size appears in its upper half as well as in the size
  // argument. The comparison below drops the last byte to leave out the zero.
  char key[17] = "0123456789ABCDEF";
  const struct {
    tHWEvent* reg;
    ULONG data;
    PVOID block;
    ULONG size;
    QDSTATUS answer;
  } cases[] = {
      {reg, 0x010C00E9, nullptr, 0, QD_MORE_PROCESSING_REQUIRED},
      {reg, 0x020C00E9, nullptr, 0, QD_CLIENT_UNLOADED},
      {reg, (17u << 16) | 0x0204, key, 17, QD_SUCCESS},  // queued answers used up: the default
      {unbound, 0x010C00E9, nullptr, 0, QD_MORE_PROCESSING_REQUIRED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host->api.DeviceDispatchEvent(device, c.reg, c.data, c.block, c.size), c.answer);

  auto received = simhost::ClientReceived(client);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].ulEventData, 0x010C00E9u);
  EXPECT_EQ(received[1].ulEventData, 0x020C00E9u);
  EXPECT_EQ(received[2].DUID, device->DUID);
  EXPECT_EQ(received[2].ulDataSize, 17u);
  EXPECT_EQ(std::string(received[2].data.begin(), received[2].data.end() - 1), std::string(key));
  EXPECT_EQ(simhost::UndeliveredEventCount(), undeliveredBefore + 1);
  // The host logs all four dispatches, including the one that reached no client.
  EXPECT_EQ(SimHostCallsOf(host, "DeviceDispatchEvent").size(), 4u);
}

TEST_F(HostEvents, MalformedDispatchIsRefused) {
  tHWEvent* reg = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  simhost::ClientBind(client, reg);
  EXPECT_EQ(host->api.DeviceDispatchEvent(nullptr, reg, 1, nullptr, 0), QD_INVALID_PARAMETER);
  EXPECT_EQ(host->api.DeviceDispatchEvent(device, nullptr, 1, nullptr, 0), QD_INVALID_PARAMETER);
  // A null block is fine with size 0, as other tests here show, but not with size 4.
  EXPECT_EQ(host->api.DeviceDispatchEvent(device, reg, 1, nullptr, 4), QD_INVALID_PARAMETER);
  EXPECT_TRUE(simhost::ClientReceived(client).empty());
}

// The module stops its threads while it holds the device-list mutex; a thread in
// the middle of a dispatch must still get through.
TEST_F(HostEvents, DispatchDoesNotNeedTheDeviceListMutex) {
  tHWEvent* reg = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_KEY}});
  simhost::ClientBind(client, reg);
  // A second thread has to hold the mutex. A Windows mutex can be taken again by its owner, so if
  // the test thread held it, a dispatch that needed it would still get through and the test would
  // prove nothing.
  struct Holder {
    HANDLE mutex;
    HANDLE holding;
    HANDLE release;
    DWORD releaseWait;
  } holder{host->pGbl->hMutexDeviceList, CreateEventA(NULL, TRUE, FALSE, NULL), CreateEventA(NULL, TRUE, FALSE, NULL),
           WAIT_FAILED};
  HANDLE thread = CreateThread(
      NULL, 0,
      [](LPVOID p) -> DWORD {
        auto* h = static_cast<Holder*>(p);
        WaitForSingleObject(h->mutex, INFINITE);
        SetEvent(h->holding);
        // The wait is limited, so a dispatch stuck on the mutex gets it in the end and the test
        // fails on `releaseWait` and does not hang.
        h->releaseWait = WaitForSingleObject(h->release, testsupport::kWaitLimitMs);
        ReleaseMutex(h->mutex);
        return 0;
      },
      &holder, 0, NULL);
  ASSERT_TRUE(testsupport::WaitSignalled(holder.holding));
  EXPECT_EQ(host->api.DeviceDispatchEvent(device, reg, 0x010C00E9, nullptr, 0), QD_SUCCESS);
  SetEvent(holder.release);
  ASSERT_TRUE(testsupport::WaitSignalled(thread));
  EXPECT_EQ(holder.releaseWait, WAIT_OBJECT_0);  // released by us, not by the time limit
  CloseHandle(thread);
  CloseHandle(holder.holding);
  CloseHandle(holder.release);
}
