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
// The mutexes the calling thread owns, so that its end can abandon them: only the
// thread itself takes (AcquireLocked runs on the waiting thread), releases and
// abandons them, so the list needs no lock. It keeps its room until the thread
// ends, so that an uncontended acquire and release allocate nothing; a plain
// pointer, so that it outlives every other thread-local state of the thread.
thread_local std::vector<std::weak_ptr<MutexObject>>* t_owned = nullptr;

std::vector<std::weak_ptr<MutexObject>>& OwnedByThisThread() {
  if (t_owned == nullptr) t_owned = new std::vector<std::weak_ptr<MutexObject>>;
  return *t_owned;
}

void ForgetOwnership(const MutexObject* mutex) {
  if (t_owned == nullptr) return;
  auto& list = *t_owned;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [mutex](const std::weak_ptr<MutexObject>& entry) {
                              std::shared_ptr<MutexObject> live = entry.lock();
                              return !live || live.get() == mutex;
                            }),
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
  OwnedByThisThread().push_back(weak_from_this());
  if (abandoned) {
    abandoned = false;
    return WAIT_ABANDONED;
  }
  return WAIT_OBJECT_0;
}

bool MutexObject::Release(DWORD threadId, DWORD* error) {
  PendingWakes wakes;
  {
    std::lock_guard<std::mutex> guard(lock);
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
  const DWORD self = GetCurrentThreadId();
  std::vector<std::weak_ptr<MutexObject>>* owned = t_owned;
  t_owned = nullptr;
  if (owned == nullptr) return;
  for (const std::weak_ptr<MutexObject>& entry : *owned) {
    std::shared_ptr<MutexObject> mutex = entry.lock();
    if (!mutex) continue;
    PendingWakes wakes;
    std::lock_guard<std::mutex> guard(mutex->lock);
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
    std::lock_guard<std::mutex> guard(mutex->lock);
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
  if (lpName && *lpName) return kw::CreateNamedMutex(lpName, bInitialOwner);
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
  if (!object->Release(GetCurrentThreadId(), &error)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
