// Events, manual-reset and auto-reset.
#include <string>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "ObjectNames.h"

namespace kw {
namespace {

struct EventObject : Object {
  EventObject(bool manual, bool initial) : Object(Kind::Event), manualReset(manual), signalled(initial) {}
  const bool manualReset;
  bool signalled;  // under WaitLock()
  std::string name;

  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD) const override { return signalled; }
  DWORD AcquireLocked(DWORD) override {
    if (!manualReset) signalled = false;
    return WAIT_OBJECT_0;
  }
  void OnLastHandleClosed() override {
    if (!name.empty()) RemoveNamedObject(name, this);
  }
};

BOOL SetEventState(HANDLE hEvent, bool state) {
  std::shared_ptr<EventObject> event = LookupAs<EventObject>(hEvent, Kind::Event);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(WaitLock());
    event->signalled = state;
  }
  if (state) WakeWaiters();
  return TRUE;
}

}  // namespace
}  // namespace kw

KWIN32_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                      BOOL bInitialState, LPCSTR lpName) {
  (void)lpEventAttributes;
  if (kw::ConsumeFault("CreateEventA")) return nullptr;
  auto event = std::make_shared<kw::EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  if (lpName && *lpName) {
    if (kw::NameHeldByOtherKind(lpName, kw::Kind::Event)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    event->name = lpName;
    std::shared_ptr<kw::Object> owner = kw::AddNamedObject(event->name, event);
    if (owner != event) {
      // The name is taken: the existing event is opened as it is.
      if (owner->kind != kw::Kind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE handle = kw::InsertObject(owner);
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }
  HANDLE handle = kw::InsertObject(event);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API BOOL WINAPI SetEvent(HANDLE hEvent) {
  if (kw::ConsumeFault("SetEvent")) return FALSE;
  return kw::SetEventState(hEvent, true);
}

KWIN32_API BOOL WINAPI ResetEvent(HANDLE hEvent) { return kw::SetEventState(hEvent, false); }
