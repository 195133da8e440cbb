// The host's side of client event registrations: registration records with their
// event-item lists inside the shared main area, the event record of a withdrawal,
// and DeviceDispatchEvent, which hands each event to the simulated client bound
// to the registration. Clients record what they receive and answer as scripted.
//
// Storage: the registrations live in the host-owned part of tMainShare, from
// SIM_EVENTS_OFFSET for SIM_EVENTS_SIZE bytes; nothing else of the host uses that
// range. Positions are relative to tMainShare, as the module walks them.
//
// Plug point: put SimDeviceDispatchEvent into slot 10 (DeviceDispatchEvent) of the
// host interface record. It never takes the device-list mutex.
//
// Routing, the host's rule. The module keeps one registration per kind of event
// and device; the host keeps all of its clients'. An event that the module
// dispatches on a device with one of its registrations reaches every
// registration routed for the same event code on that device, in the order they
// were routed, not only the one the module names. The event codes of a dispatch
// are those the named registration is routed for on that device. A client
// registration's bound client records the event and answers; a callback
// registration is called with the device's DUID on the dispatching thread and
// never consumes the event. The result is QD_SUCCESS when a client consumed the
// event (answered QD_SUCCESS), else QD_MORE_PROCESSING_REQUIRED. Nothing of the
// routing is locked while clients and callbacks run, so they may register and
// withdraw. A registration that is routed nowhere (one a test hands to the
// module itself) reaches only its bound client, whose answer is the result.
#pragma once
#include <string>
#include <vector>

#include "KestrelHost.h"

#define SIM_EVENTS_OFFSET 0x20000u
#define SIM_EVENTS_SIZE 0x20000u
#define SIM_EVENT_RECORDS 192u
#define SIM_EVENT_ITEMS 512u

namespace simhost {

struct EventItemEntry {
  ULONG code;
  BYTE flags = 0;  // QD_EVENT_FLAG_SNIFFING
};

// Prepares the registration storage of a fresh (zero-filled) shared main area.
void EventStorageInit(tMainShare* pShare);

// A new registration served by the modules in `umdFlags` (bit n = module n), with
// its event items in order; NULL when the storage is full.
tHWEvent* EventRegistrationCreate(tMainShare* pShare, ULONG umdFlags, const std::vector<EventItemEntry>& items);
// Frees the record and its items (their positions become obsolete).
void EventRegistrationFree(tMainShare* pShare, tHWEvent* pHWEvent);
size_t EventRegistrationCount(tMainShare* pShare);

// The record passed with a withdrawal and to the compatibility test.
tEvent EventRecord(tPosition posDevice, ULONG code);

// What a client received.
struct ReceivedEvent {
  ULONGLONG DUID;
  tHWEvent* pHWEvent;
  ULONG ulEventData;
  std::vector<BYTE> data;  // the data block, if any
  ULONG ulDataSize;
  DWORD threadId;
};

struct SimClient;

SimClient* ClientCreate(const std::string& name);
void ClientDestroy(SimClient* pClient);
// Events of this registration go to this client (one client per registration).
void ClientBind(SimClient* pClient, tHWEvent* pHWEvent);
void ClientUnbind(tHWEvent* pHWEvent);
// Answers: QD_SUCCESS (consumed), QD_MORE_PROCESSING_REQUIRED (not consumed) or an
// error. Queued answers are used first, one per event, then the default one
// (initially QD_SUCCESS).
void ClientQueueAnswer(SimClient* pClient, QDSTATUS answer);
void ClientSetDefaultAnswer(SimClient* pClient, QDSTATUS answer);
// Answers queued with ClientQueueAnswer that no dispatch has taken yet are dropped.
void ClientDropQueuedAnswers(SimClient* pClient);
// What the client received so far is forgotten (a long run that checks it piece by piece).
void ClientForgetReceived(SimClient* pClient);
// The last kClientEventsKept events the client received, oldest first (a long run
// does not pile them up); the wait below counts every one.
constexpr size_t kClientEventsKept = 1024;
std::vector<ReceivedEvent> ClientReceived(SimClient* pClient);
// The event data of what the client received, in order.
std::vector<ULONG> ClientReceivedData(SimClient* pClient);
// Real-time wait until the client has received at least `count` events.
bool ClientWaitReceived(SimClient* pClient, size_t count, DWORD limitMs);

// Events dispatched for a registration no client is bound to (answered "not consumed").
size_t UndeliveredEventCount();

// ---- Routes ----
typedef BOOL(WINAPI* tEventCallback)(ULONGLONG DUID);
// Routes the registration for each code on the device, after the routes already
// there; with a callback the registration is a callback registration.
void RouteAdd(ULONGLONG DUID, tHWEvent* pHWEvent, const std::vector<ULONG>& codes, tEventCallback pCallback);
void RouteRemove(tHWEvent* pHWEvent);
// Keeps the registration's routes for these codes, in place, as routes that deliver
// to nobody, and drops its others: events the module names it for still reach the
// registrations routed for those codes, but no longer its own client.
void RouteSilence(tHWEvent* pHWEvent, const std::vector<ULONG>& codes);
// The registrations routed for the code on the device, in routing order.
std::vector<tHWEvent*> Routes(ULONGLONG DUID, ULONG code);

QDSTATUS WINAPI SimDeviceDispatchEvent(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData, PVOID pData,
                                       ULONG ulDataSize);

}  // namespace simhost
