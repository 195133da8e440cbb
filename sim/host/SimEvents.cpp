// Registration records in the shared main area and the routing of events to the
// simulated clients.
#include "SimEvents.h"
#include "SimHistoryRing.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory_resource>
#include <mutex>

namespace simhost {

namespace {

// The distance between records, whatever the size of tHWEvent: record 2 starts 0x200 bytes after
// record 0.
constexpr ULONG kRecordSize = 0x100;
// A list item with its event item directly behind it, which is why EventRegistrationCreate finds
// the event item at pSlot + 1.
constexpr ULONG kItemSlotSize = sizeof(tListItem) + sizeof(tEventItem);

// The host's bookkeeping at the start of the storage range; the records and the
// item slots follow.
struct EventStorage {
  // Zero in a fresh area, which makes EventRegistrationCreate answer NULL until EventStorageInit
  // has run.
  ULONG ulInitialised;
  ULONG ulRecordCount;
  BYTE RecordUsed[SIM_EVENT_RECORDS];
};

// The first 0x100 bytes are kept for EventStorage, so the records start at 0x20100. 192 records of
// 0x100 bytes take 0xC000, which puts the item slots at 0x2C100.
constexpr ULONG kRecordsOffset = SIM_EVENTS_OFFSET + 0x100;
constexpr ULONG kItemsOffset = kRecordsOffset + SIM_EVENT_RECORDS * kRecordSize;

static_assert(sizeof(EventStorage) <= 0x100);
static_assert(sizeof(tHWEvent) <= kRecordSize);
static_assert(kItemSlotSize == 96);
// 512 slots of 96 bytes take 0xC000 and end at 0x38100, within the range that ends at 0x40000.
// Raising either count has to keep this true.
static_assert(kItemsOffset + SIM_EVENT_ITEMS * kItemSlotSize <= SIM_EVENTS_OFFSET + SIM_EVENTS_SIZE);
static_assert(SIM_EVENTS_OFFSET >= MAINSHARE_HOST_OWNED_OFFSET);
static_assert(SIM_EVENTS_OFFSET + SIM_EVENTS_SIZE <= offsetof(tMainShare, WorkItemList));

// Guards the bookkeeping, the records and the item slots. It is never held together with
// g_clientsLock, so the two have no order to keep.
std::mutex g_storageLock;

BYTE* Base(tMainShare* pShare) { return reinterpret_cast<BYTE*>(pShare); }
EventStorage* Storage(tMainShare* pShare) { return reinterpret_cast<EventStorage*>(Base(pShare) + SIM_EVENTS_OFFSET); }
tHWEvent* Record(tMainShare* pShare, ULONG index) {
  return reinterpret_cast<tHWEvent*>(Base(pShare) + kRecordsOffset + index * kRecordSize);
}
tListItem* ItemSlot(tMainShare* pShare, ULONG index) {
  return reinterpret_cast<tListItem*>(Base(pShare) + kItemsOffset + index * kItemSlotSize);
}
ULONG OffsetOf(tMainShare* pShare, const void* p) { return (ULONG)(static_cast<const BYTE*>(p) - Base(pShare)); }

// The stamp is the low 12 bits of the shared counter, with 0 skipped: a count of 0x1000 gives 0,
// so 0x1001 is taken and the stamp is 1. A reused slot thus gets a position different from its
// last one until the 4095 stamps come round.
tPosition NewPosition(tMainShare* pShare, ULONG offset) {
  ULONG stamp = 0;
  while (stamp == 0) stamp = (ULONG)InterlockedIncrement((LONG volatile*)&pShare->shareHeader.lPosCounter) & 0xFFFu;
  return MakePosition(stamp, offset);
}

struct ClientState {
  std::string name;
  std::deque<QDSTATUS> answers;
  QDSTATUS defaultAnswer = QD_SUCCESS;
  simcommon::HistoryRing<ReceivedEvent> received{kClientEventsKept};
};

// Guards the bindings, the routes, the undelivered count and the state of every client.
std::mutex g_clientsLock;
std::condition_variable g_clientsChanged;
// Keyed by registration, so each has at most one client, while a client may serve several. The map
// does not own the clients.
std::map<tHWEvent*, SimClient*> g_bindings;
size_t g_undelivered = 0;

// One entry per code: a registration for three codes has three routes. A callback that is not NULL
// keeps the event from being handed to a bound client.
struct Route {
  ULONGLONG DUID;
  ULONG code;
  tHWEvent* pHWEvent;
  tEventCallback pCallback;
};
// In routing order; guarded by g_clientsLock.
std::vector<Route> g_routes;

}  // namespace

struct SimClient {
  ClientState state;
};

void EventStorageInit(tMainShare* pShare) {
  std::lock_guard<std::mutex> guard(g_storageLock);
  EventStorage* pStorage = Storage(pShare);
  memset(pStorage, 0, sizeof(*pStorage));
  // QD_INVALID_POS in This is what marks a slot as free for EventRegistrationCreate. The records
  // need no such pass, as each is cleared when it is taken.
  for (ULONG i = 0; i < SIM_EVENT_ITEMS; ++i) {
    tListItem* pSlot = ItemSlot(pShare, i);
    pSlot->Previous = pSlot->Next = pSlot->This = QD_INVALID_POS;
  }
  pStorage->ulInitialised = 1;
}

// Finds the record and all item slots before it writes anything, so a NULL answer leaves the
// storage unchanged.
tHWEvent* EventRegistrationCreate(tMainShare* pShare, ULONG umdFlags, const std::vector<EventItemEntry>& items) {
  std::lock_guard<std::mutex> guard(g_storageLock);
  EventStorage* pStorage = Storage(pShare);
  if (!pStorage->ulInitialised) return NULL;
  ULONG record = 0;
  while (record < SIM_EVENT_RECORDS && pStorage->RecordUsed[record]) ++record;
  if (record == SIM_EVENT_RECORDS) return NULL;
  std::vector<ULONG> slots;
  // Takes the lowest free slots, which need not be neighbours: with 0 and 2 free, two items get
  // slots 0 and 2 and are joined by their links.
  for (ULONG i = 0; i < SIM_EVENT_ITEMS && slots.size() < items.size(); ++i)
    if (ItemSlot(pShare, i)->This == QD_INVALID_POS) slots.push_back(i);
  if (slots.size() < items.size()) return NULL;

  tHWEvent* pHWEvent = Record(pShare, record);
  memset(pHWEvent, 0, kRecordSize);
  pHWEvent->EventUMDFlag = umdFlags;
  tList* pList = &pHWEvent->EventItems;
  // All registrations draw on one pool of item slots, so the storage position, the sizes and the
  // shared flag describe the whole pool and not this list's part of it.
  pList->posStorage = NewPosition(pShare, kItemsOffset);
  pList->First = pList->Last = QD_INVALID_POS;
  pList->ulItemSize = kItemSlotSize;
  pList->ulDataSize = sizeof(tEventItem);
  pList->ulStorageSize = SIM_EVENT_ITEMS * kItemSlotSize;
  pList->bSharedStorage = TRUE;
  pList->ulListSize = SIM_EVENT_ITEMS;
  for (size_t n = 0; n < items.size(); ++n) {
    tListItem* pSlot = ItemSlot(pShare, slots[n]);
    tEventItem* pItem = reinterpret_cast<tEventItem*>(pSlot + 1);
    memset(pItem, 0, sizeof(*pItem));
    pItem->EventCode = items[n].code;
    pItem->Flags = items[n].flags;
    // Storing this position in This also marks the slot as taken.
    tPosition pos = NewPosition(pShare, OffsetOf(pShare, pSlot));
    pSlot->This = pos;
    pSlot->Next = QD_INVALID_POS;
    // Appends at the end, so list order is the order of items. The mask strips the stamp from a
    // position to reach the predecessor. With slots 0 and 1, First leads to offset 0x2C100 and
    // that item's Next to 0x2C160.
    pSlot->Previous = pList->Last;
    if (pList->Last != QD_INVALID_POS)
      reinterpret_cast<tListItem*>(Base(pShare) + (pList->Last & POS_OFFSET_MASK))->Next = pos;
    else
      pList->First = pos;
    pList->Last = pos;
    pList->ulItemCount++;
    pList->ulNextFree = slots[n] + 1;
  }
  pStorage->RecordUsed[record] = 1;
  pStorage->ulRecordCount++;
  return pHWEvent;
}

void EventRegistrationFree(tMainShare* pShare, tHWEvent* pHWEvent) {
  // Binding and routes go first, so dispatches that start later no longer find the registration.
  // Both calls take and release g_clientsLock before the storage lock is taken.
  ClientUnbind(pHWEvent);
  RouteRemove(pHWEvent);
  std::lock_guard<std::mutex> guard(g_storageLock);
  EventStorage* pStorage = Storage(pShare);
  ULONG offset = OffsetOf(pShare, pHWEvent);
  // Accepts only the exact start of a record: offset 0x20300 is record 2, while 0x20180 lies
  // inside record 0 and is ignored.
  if (offset < kRecordsOffset || offset >= kItemsOffset || (offset - kRecordsOffset) % kRecordSize != 0) return;
  ULONG record = (offset - kRecordsOffset) / kRecordSize;
  // A second free of a record still unused does nothing, so the count is not lowered twice.
  if (!pStorage->RecordUsed[record]) return;
  tPosition pos = pHWEvent->EventItems.First;
  while (pos != QD_INVALID_POS) {
    tListItem* pSlot = reinterpret_cast<tListItem*>(Base(pShare) + (pos & POS_OFFSET_MASK));
    // Read before the slot is wiped, or the rest of the chain would be lost.
    pos = pSlot->Next;
    pSlot->Previous = pSlot->Next = pSlot->This = QD_INVALID_POS;
  }
  // Emptied so the freed record no longer leads to slots that another registration may take.
  pHWEvent->EventItems.First = pHWEvent->EventItems.Last = QD_INVALID_POS;
  pHWEvent->EventItems.ulItemCount = 0;
  pStorage->RecordUsed[record] = 0;
  pStorage->ulRecordCount--;
}

size_t EventRegistrationCount(tMainShare* pShare) {
  std::lock_guard<std::mutex> guard(g_storageLock);
  return Storage(pShare)->ulRecordCount;
}

tEvent EventRecord(tPosition posDevice, ULONG code) {
  tEvent event;
  memset(&event, 0, sizeof(event));
  event.posDevice = posDevice;
  event.EventCode = code;
  return event;
}

SimClient* ClientCreate(const std::string& name) {
  SimClient* pClient = new SimClient;
  pClient->state.name = name;
  return pClient;
}

void ClientDestroy(SimClient* pClient) {
  {
    // The bindings must go before the delete, or a later dispatch would reach a freed client.
    // Routes of its registrations stay; their events then count as undelivered.
    std::lock_guard<std::mutex> guard(g_clientsLock);
    for (auto it = g_bindings.begin(); it != g_bindings.end();)
      it = it->second == pClient ? g_bindings.erase(it) : std::next(it);
  }
  delete pClient;
}

void ClientBind(SimClient* pClient, tHWEvent* pHWEvent) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  // Binding a registration again replaces its client.
  g_bindings[pHWEvent] = pClient;
}

void ClientUnbind(tHWEvent* pHWEvent) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  g_bindings.erase(pHWEvent);
}

void ClientQueueAnswer(SimClient* pClient, QDSTATUS answer) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  pClient->state.answers.push_back(answer);
}

void ClientDropQueuedAnswers(SimClient* pClient) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  pClient->state.answers.clear();
}

void ClientForgetReceived(SimClient* pClient) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  pClient->state.received.Clear();
}

void ClientSetDefaultAnswer(SimClient* pClient, QDSTATUS answer) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  pClient->state.defaultAnswer = answer;
}

std::vector<ReceivedEvent> ClientReceived(SimClient* pClient) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  // Returns a copy made under the lock, so the caller can read it while dispatches go on.
  return pClient->state.received.Ordered();
}

std::vector<ULONG> ClientReceivedData(SimClient* pClient) {
  std::vector<ULONG> data;
  // ClientReceived takes the lock itself; holding it here as well would block, since std::mutex is
  // not recursive.
  for (const ReceivedEvent& event : ClientReceived(pClient)) data.push_back(event.ulEventData);
  return data;
}

bool ClientWaitReceived(SimClient* pClient, size_t count, DWORD limitMs) {
  std::unique_lock<std::mutex> guard(g_clientsLock);
  // The condition is tested before waiting, so events that have already arrived count and no
  // wake-up is missed. The result is false if the limit passes first.
  return g_clientsChanged.wait_for(guard, std::chrono::milliseconds(limitMs),
                                   [&] { return pClient->state.received.total >= count; });
}

size_t UndeliveredEventCount() {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  return g_undelivered;
}

void RouteAdd(ULONGLONG DUID, tHWEvent* pHWEvent, const std::vector<ULONG>& codes, tEventCallback pCallback) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  // No check for duplicates: adding the same code twice makes two routes, and the dispatch reduces
  // them to one delivery.
  for (ULONG code : codes) g_routes.push_back({DUID, code, pHWEvent, pCallback});
}

void RouteRemove(tHWEvent* pHWEvent) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  g_routes.erase(
      std::remove_if(g_routes.begin(), g_routes.end(), [&](const Route& r) { return r.pHWEvent == pHWEvent; }),
      g_routes.end());
}

namespace {
// Being a callback, it makes the dispatch skip the bound client; its answer is not looked at.
BOOL WINAPI NoClient(ULONGLONG) { return FALSE; }
}  // namespace

void RouteSilence(tHWEvent* pHWEvent, const std::vector<ULONG>& codes) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  std::vector<Route> kept;
  for (Route& r : g_routes) {
    if (r.pHWEvent != pHWEvent) {
      kept.push_back(r);
    } else if (std::find(codes.begin(), codes.end(), r.code) != codes.end()) {
      // The route keeps its code and place, so RoutesReachedLocked still finds the codes through
      // it. Silencing a registration routed for 5 and 7 with the list {7} drops route 5 and leaves
      // 7 calling NoClient.
      r.pCallback = NoClient;
      kept.push_back(r);
    }
  }
  g_routes.swap(kept);
}

// Silenced routes are listed too, and a registration routed twice for the code appears twice.
std::vector<tHWEvent*> Routes(ULONGLONG DUID, ULONG code) {
  std::lock_guard<std::mutex> guard(g_clientsLock);
  std::vector<tHWEvent*> found;
  for (const Route& r : g_routes)
    if (r.DUID == DUID && r.code == code) found.push_back(r.pHWEvent);
  return found;
}

namespace {

// Hands the event to the client bound to pHWEvent; g_clientsLock is held.
// FALSE when no client is bound.
bool DeliverLocked(tHWEvent* pHWEvent, ULONGLONG DUID, ULONG ulEventData, PVOID pData, ULONG ulDataSize,
                   QDSTATUS* pAnswer) {
  auto it = g_bindings.find(pHWEvent);
  if (it == g_bindings.end()) {
    // pAnswer is left alone, so the caller's initial "not consumed" stands.
    ++g_undelivered;
    return false;
  }
  ClientState& client = it->second->state;
  // Every field is written, and the data cleared when there is none, so nothing of an older event
  // remains should the entry have been used before.
  ReceivedEvent& event = client.received.Next();
  event.DUID = DUID;
  event.pHWEvent = pHWEvent;
  event.ulEventData = ulEventData;
  if (pData != NULL) event.data.assign(static_cast<BYTE*>(pData), static_cast<BYTE*>(pData) + ulDataSize);
  else event.data.clear();
  event.ulDataSize = ulDataSize;
  event.threadId = GetCurrentThreadId();
  if (!client.answers.empty()) {
    *pAnswer = client.answers.front();
    client.answers.pop_front();
  } else {
    *pAnswer = client.defaultAnswer;
  }
  return true;
}

// The routes an event on the device reaches: those for the codes that the
// dispatched registration is routed for there. The lists take their memory from
// the dispatch's own stack while it lasts.
void RoutesReachedLocked(ULONGLONG DUID, tHWEvent* pHWEvent, std::pmr::vector<Route>* pReached) {
  std::pmr::vector<Route>& reached = *pReached;
  std::pmr::vector<ULONG> codes(reached.get_allocator());
  // First the codes of the named registration are gathered, then every route on the device with
  // one of them is picked. If A is routed for 5 and 7, B for 7 and C for 9, an event for A reaches
  // A and B. A registration without routes gathers no codes and reaches nothing.
  for (const Route& r : g_routes)
    if (r.DUID == DUID && r.pHWEvent == pHWEvent) codes.push_back(r.code);
  for (const Route& r : g_routes) {
    if (r.DUID != DUID || std::find(codes.begin(), codes.end(), r.code) == codes.end()) continue;
    // A registration routed for several of the codes gets the event once.
    bool seen = std::any_of(reached.begin(), reached.end(), [&](const Route& x) { return x.pHWEvent == r.pHWEvent; });
    if (!seen) reached.push_back(r);
  }
}

}  // namespace

QDSTATUS WINAPI SimDeviceDispatchEvent(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData, PVOID pData,
                                       ULONG ulDataSize) {
  // No data with size 0 is a valid event; a size without data is not.
  if (pDevice == NULL || pHWEvent == NULL || (pData == NULL && ulDataSize != 0)) return QD_INVALID_PARAMETER;
  ULONGLONG DUID = pDevice->DUID;
  QDSTATUS answer = QD_MORE_PROCESSING_REQUIRED;
  // Small lists fit in this stack buffer; beyond 1024 bytes the resource turns to the heap. The
  // vector is declared after the resource so that it is destroyed first.
  std::byte arena[1024];
  std::pmr::monotonic_buffer_resource memory(arena, sizeof(arena));
  std::pmr::vector<Route> reached(&memory);
  {
    std::lock_guard<std::mutex> guard(g_clientsLock);
    RoutesReachedLocked(DUID, pHWEvent, &reached);
    // Not routed on this device: the named registration's own client gets the event, and its
    // answer, errors included, is returned as it is.
    if (reached.empty()) DeliverLocked(pHWEvent, DUID, ulEventData, pData, ulDataSize, &answer);
  }
  if (reached.empty()) {
    g_clientsChanged.notify_all();
    return answer;
  }
  bool consumed = false;
  // These are copies, so a callback that adds or removes routes does not disturb the loop; its
  // changes count from the next dispatch.
  for (const Route& route : reached) {
    if (route.pCallback != NULL) {
      route.pCallback(DUID);
      continue;
    }
    QDSTATUS clientAnswer = QD_MORE_PROCESSING_REQUIRED;
    {
      std::lock_guard<std::mutex> guard(g_clientsLock);
      DeliverLocked(route.pHWEvent, DUID, ulEventData, pData, ulDataSize, &clientAnswer);
    }
    g_clientsChanged.notify_all();
    // Consuming does not end the loop. If the first client answers QD_SUCCESS and the second an
    // error, both have received the event and the result is QD_SUCCESS.
    if (clientAnswer == QD_SUCCESS) consumed = true;
  }
  return consumed ? QD_SUCCESS : QD_MORE_PROCESSING_REQUIRED;
}

}  // namespace simhost
