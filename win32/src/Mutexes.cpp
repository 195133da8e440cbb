// Mutexes: owned by a thread, recursive, abandoned when the owner ends.
#include <algorithm>
#include <vector>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "MutexObject.h"
#include "NamedMutex.h"
#include "ObjectNames.h"

namespace kw {

namespace {
// A mutex the calling thread owns, so that its end can abandon it. The address
// finds the entry again at the release without touching the shared count; the
// weak reference tells at the thread's end whether the mutex still exists (its
// last handle may have been closed while it was owned, and its address reused).
struct Owned {
  const MutexObject* address;
  std::weak_ptr<MutexObject> mutex;
};

// Only the thread itself takes (AcquireLocked runs on the waiting thread),
// releases and abandons its mutexes, so the list needs no lock. It keeps its room
// until the thread ends, so that an uncontended acquire and release allocate
// nothing; a plain pointer, so that it outlives every other thread-local state of
// the thread.
thread_local std::vector<Owned>* t_owned __attribute__((tls_model("initial-exec"))) = nullptr;

std::vector<Owned>& OwnedByThisThread() {
  if (t_owned == nullptr) t_owned = new std::vector<Owned>;
  return *t_owned;
}

void ForgetOwnership(const MutexObject* mutex) {
  if (t_owned == nullptr) return;
  // Every entry of that address goes, including one of a mutex gone before it at
  // the same address, and so does the entry of any other mutex that is gone.
  auto& list = *t_owned;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [mutex](const Owned& entry) { return entry.address == mutex || entry.mutex.expired(); }),
             list.end());
}
}  // namespace

DWORD MutexObject::AcquireLocked(DWORD threadId) {
  if (owner == threadId) {
    ++recursion;
    return WAIT_OBJECT_0;
  }
  owner = threadId;
  recursion = 1;
  OwnedByThisThread().push_back({this, weak_from_this()});
  if (abandoned) {
    abandoned = false;
    return WAIT_ABANDONED;
  }
  return WAIT_OBJECT_0;
}

bool MutexObject::Release(DWORD threadId, DWORD* error) {
  PendingWakes wakes;
  {
    std::lock_guard guard(lock);
    if (owner != threadId || owner == 0) {
      *error = ERROR_NOT_OWNER;
      return false;
    }
    if (--recursion > 0) return true;
    owner = 0;
    ForgetOwnership(this);
    WakeWaitersOfLocked(this, &wakes);
  }
  return true;
}

void MutexObject::OnLastHandleClosed() {
  if (!name.empty()) RemoveNamedObject(name, this);
}

void AbandonMutexesOfThisThread() {
  const DWORD self = CallingThreadId();
  std::vector<Owned>* owned = t_owned;
  t_owned = nullptr;
  if (owned == nullptr) return;
  for (const Owned& entry : *owned) {
    std::shared_ptr<MutexObject> mutex = entry.mutex.lock();
    if (!mutex) continue;
    PendingWakes wakes;
    std::lock_guard guard(mutex->lock);
    if (mutex->owner != self) continue;
    mutex->owner = 0;
    mutex->recursion = 0;
    mutex->abandoned = true;
    WakeWaitersOfLocked(mutex.get(), &wakes);
  }
  delete owned;
}

std::shared_ptr<MutexObject> MakeMutex(bool initialOwner) {
  auto mutex = std::make_shared<MutexObject>();
  if (initialOwner) {
    std::lock_guard guard(mutex->lock);
    mutex->AcquireLocked(GetCurrentThreadId());
  }
  return mutex;
}

}  // namespace kw

KWIN32_API HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                                      LPCSTR lpName) {
  kw::LayerCall layerCall;
  (void)lpMutexAttributes;
  if (kw::ConsumeFault("CreateMutexA")) return nullptr;
  // An empty name counts as no name.
  if (lpName && *lpName) return kw::CreateNamedMutex(lpName, bInitialOwner);
  // Ownership is taken before the handle exists, so no other thread can get in first.
  HANDLE handle = kw::InsertObject(kw::MakeMutex(bInitialOwner != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  kw::LayerCall layerCall;
  std::shared_ptr<kw::Object> object = kw::LookupObject(hMutex);
  if (!object || object->kind != kw::Kind::Mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  if (!object->Release(kw::CallingThreadId(), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
