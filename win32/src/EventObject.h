// Inside the Win32 layer: what every event kind offers to SetEvent and ResetEvent.
// Unnamed events live in the process; named ones in the session (NamedEvents.cpp).
#pragma once
#include <memory>
#include <string>

#include "Objects.h"

namespace kw {

struct EventBase : Object {
  EventBase() : Object(Kind::Event) {}
  // Signals (true) or resets (false) the event and wakes the waiters it concerns.
  virtual void SetSignalled(bool signalled) = 0;
};

// The session's event of that name: opened when it exists (*existed set), else
// created with the given settings unless `openOnly`. Null with *error set.
std::shared_ptr<EventBase> OpenOrCreateSharedEvent(const char* name, bool manualReset, bool initialState, bool openOnly,
                                                   bool* existed, DWORD* error);

}  // namespace kw
