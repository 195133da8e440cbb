// Events, manual-reset and auto-reset. Unnamed ones live in the process; a named
// one is shared by every process of the session.
#include <string>

#include "Core.h"
#include "EventObject.h"
#include "kwin32/kernel32.h"
#include "kwin32/processes.h"
#include "ObjectNames.h"

namespace kw {
namespace {

struct EventObject : EventBase {
  EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  const bool manualReset;
  bool signalled;  // under lock

  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD) const override { return signalled; }
  DWORD AcquireLocked(DWORD) override {
    if (!manualReset) signalled = false;
    return WAIT_OBJECT_0;
  }
  void SetSignalled(bool state) override {
    PendingWakes wakes;
    std::lock_guard guard(lock);
    signalled = state;
    if (state) WakeWaitersOfLocked(this, &wakes);
  }
};

BOOL SetEventState(HANDLE hEvent, bool state) {
  std::shared_ptr<EventBase> event = LookupAs<EventBase>(hEvent, Kind::Event);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->SetSignalled(state);
  return TRUE;
}

HANDLE NamedEvent(LPCSTR lpName, bool manualReset, bool initialState, bool openOnly) {
  // A name that an object of another kind holds in this process is refused.
  if (NameHeldByOtherKind(lpName, Kind::Event)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  std::shared_ptr<EventBase> event =
      OpenOrCreateSharedEvent(lpName, manualReset, initialState, openOnly, &existed, &error);
  if (!event) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = InsertObject(event);
  // Creating a name that already exists still yields a handle to the existing event; the last
  // error is how the caller tells. Opening one reports plain success.
  SetLastError(existed && !openOnly ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace kw

KWIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCSTR lpName) {
  kw::LayerCall layerCall;
  (void)lpEventAttributes;
  if (kw::ConsumeFault("CreateEventA")) return nullptr;
  // An empty name counts as no name and gives an unnamed event.
  if (lpName && *lpName) return kw::NamedEvent(lpName, bManualReset != FALSE, bInitialState != FALSE, false);
  HANDLE handle = kw::InsertObject(std::make_shared<kw::EventObject>(bManualReset != FALSE, bInitialState != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
  kw::LayerCall layerCall;
  (void)dwDesiredAccess;
  (void)bInheritHandle;
  if (kw::ConsumeFault("OpenEventA")) return nullptr;
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The two settings are mere fillers, since openOnly creates nothing.
  return kw::NamedEvent(lpName, false, false, true);
}

KWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("SetEvent")) return FALSE;
  return kw::SetEventState(hEvent, true);
}

KWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent) {
  kw::LayerCall layerCall;
  return kw::SetEventState(hEvent, false);
}
