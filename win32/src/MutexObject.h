// Inside the Win32 layer: the process-local mutex object (also used by the
// default named mutex).
#pragma once
#include <memory>
#include <string>

#include "Objects.h"

namespace kw {

struct MutexObject : Object, std::enable_shared_from_this<MutexObject> {
  MutexObject() : Object(Kind::Mutex) {}
  DWORD owner = 0;        // thread id, 0 when free; under lock
  DWORD recursion = 0;    // under lock
  bool abandoned = false; // the owner ended without releasing; under lock
  std::string name;

  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD threadId) const override { return owner == 0 || owner == threadId; }
  DWORD AcquireLocked(DWORD threadId) override;
  bool Release(DWORD threadId, DWORD* error) override;
  void OnLastHandleClosed() override;
  std::string NameForTests() const override { return name; }
};

// A new mutex, owned by the calling thread when `initialOwner`.
std::shared_ptr<MutexObject> MakeMutex(bool initialOwner);

}  // namespace kw
