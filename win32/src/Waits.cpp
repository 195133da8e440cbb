// WaitForSingleObject and WaitForMultipleObjects. A wait takes its own references
// to the objects, so closing a handle meanwhile leaves the wait safe; they are kept
// on the stack, so that a wait allocates nothing.
#include <memory>
#include <new>
#include <span>

#include "Core.h"
#include "kwin32/kernel32.h"

namespace {

// The pseudo-handles of the current process (-1) and thread (-2): both are there
// to wait on, and neither ends while the caller is waiting on it.
struct PseudoObject : kw::Object {
  PseudoObject() : kw::Object(kw::Kind::Other) {}
  bool Waitable() const override { return true; }
};

std::shared_ptr<kw::Object> WaitableOf(HANDLE handle) {
  if (kw::IsPseudoHandle(handle)) {
    static auto* pseudo = new std::shared_ptr<kw::Object>(std::make_shared<PseudoObject>());
    return *pseudo;
  }
  return kw::LookupObject(handle);
}

// The references of one wait, as many as it has handles: every wait of a thread
// passes here, and a full array of them would be cleared and released each time.
class HeldObjects {
 public:
  explicit HeldObjects(DWORD count) : count_(count) { std::uninitialized_value_construct_n(At(0), count_); }
  ~HeldObjects() { std::destroy_n(At(0), count_); }
  HeldObjects(const HeldObjects&) = delete;
  HeldObjects& operator=(const HeldObjects&) = delete;
  std::shared_ptr<kw::Object>* At(DWORD i) {
    return std::launder(reinterpret_cast<std::shared_ptr<kw::Object>*>(storage_)) + i;
  }

 private:
  DWORD count_;
  alignas(std::shared_ptr<kw::Object>) unsigned char storage_[sizeof(std::shared_ptr<kw::Object>) *
                                                              MAXIMUM_WAIT_OBJECTS];
};

// Under the locks of all `objects`: takes the object(s) that satisfy the wait, if any.
bool TryTake(std::span<const std::shared_ptr<kw::Object>> objects, bool waitAll, DWORD self, DWORD* result) {
  if (waitAll) {
    for (const auto& object : objects)
      if (!object->IsSignalledLocked(self)) return false;
    bool abandoned = false;
    for (const auto& object : objects)
      if (object->AcquireLocked(self) == WAIT_ABANDONED) abandoned = true;
    *result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    return true;
  }
  // The lowest signalled index wins; only that object is taken.
  for (DWORD i = 0; i < objects.size(); ++i) {
    if (!objects[i]->IsSignalledLocked(self)) continue;
    *result = objects[i]->AcquireLocked(self) + i;
    return true;
  }
  return false;
}

DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds) {
  kw::LayerCall layerCall;
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // Released on the way out, outside the wait lock (a last reference may close
  // further handles).
  HeldObjects held(count);
  const std::span<const std::shared_ptr<kw::Object>> objects(held.At(0), count);
  for (DWORD i = 0; i < count; ++i) {
    *held.At(i) = WaitableOf(handles[i]);
    if (!objects[i] || !objects[i]->Waitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  if (waitAll) {
    for (DWORD i = 0; i < count; ++i)
      for (DWORD j = i + 1; j < count; ++j)
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
  }
  const DWORD self = kw::CallingThreadId();
  DWORD result = WAIT_TIMEOUT;
  // All the objects' locks at once: a wait for all takes them together, a wait
  // for any exactly one, and no signal comes between the look and the sleep.
  kw::WaitLocks locks;
  for (const auto& object : objects) locks.Add(&object->lock);
  locks.Lock();
  // Most waits find their object free at the first look (a mutex nobody holds, a
  // request already answered): that look needs no clock and no sleep record. A
  // thread marked by TerminateThread parks instead, in the loop.
  if (!kw::TerminationMarked()) {
    if (TryTake(objects, waitAll, self, &result)) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
  }
  // How the wait sleeps. One that includes an object other processes change
  // sleeps on that object's shared word; with objects of two shared words, or one
  // whose changes nobody announces, it polls.
  bool poll = false;
  kw::SharedWake shared;
  for (const auto& object : objects) {
    poll = poll || object->NeedsPolling();
    std::atomic<uint32_t>* word = object->SharedWakeWord();
    if (word == nullptr) continue;
    if (shared.word != nullptr && shared.word != word) poll = true;
    shared.word = word;
    shared.recheck = shared.recheck || object->ChangesUnannounced();
  }
  const kw::SharedWake* sleepsOnShared = shared.word != nullptr && !poll ? &shared : nullptr;
  // The limit counts from here: the first look took no time worth counting.
  const kw::Deadline deadline = kw::Deadline::After(milliseconds);
  bool deadlinePassed = false;
  for (;;) {
    kw::ParkIfTerminated(locks);
    // Read before the look, so that a change after it leaves the word moved.
    if (sleepsOnShared != nullptr) shared.seen = shared.word->load(std::memory_order_acquire);
    if (TryTake(objects, waitAll, self, &result)) break;
    // A passed deadline still gets this one last look at the objects.
    if (milliseconds == 0 || deadlinePassed) {
      result = WAIT_TIMEOUT;
      break;
    }
    deadlinePassed = !kw::WaitOnce(locks, deadline, poll, objects, sleepsOnShared);
  }
  locks.Unlock();
  return result;
}

}  // namespace

KWIN32_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  kw::LayerCall layerCall;
  return WaitForObjects(1, &hHandle, false, dwMilliseconds);
}

KWIN32_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
  kw::LayerCall layerCall;
  return WaitForObjects(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}
