// The kernel-object table: handles are keys into it, objects are shared so that a
// thread still waiting on an object keeps it alive after its handle is closed.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <ctime>
#include <functional>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace kw {

namespace {

// The handle table in shards by handle value, so that threads using unrelated
// handles do not queue on one lock to look them up.
constexpr size_t kShards = 64;
constexpr ULONG_PTR kFirstHandle = 0x104;
constexpr size_t kFirstSlots = 16;

// A handle of the table and its object; value 0 marks a free slot.
struct Entry {
  ULONG_PTR value = 0;
  std::shared_ptr<Object> object;
};

// Each shard's handles in slots found by the handle value, looked for from there
// on (every wait, signal and request looks its handles up). The slots are a power
// of two, at most half of them used, so a lookup seldom looks at more than one.
// Plain, so that the table needs neither a construction guard nor a destructor:
// threads may still use it while the process's statics are destroyed.
struct alignas(64) Shard {
  LayerLock lock;
  // Under lock:
  Entry* slots = nullptr;
  size_t mask = 0;  // slot count - 1
  size_t used = 0;
};

constinit Shard g_shards[kShards];
// Grows by 4 and never wraps in a process's life, so no value is reused.
constinit std::atomic<ULONG_PTR> g_nextHandle{kFirstHandle};

Shard& ShardOf(ULONG_PTR value) { return g_shards[(value >> 2) % kShards]; }

// Handle values of one shard lie kShards * 4 apart.
size_t HomeSlot(const Shard& shard, ULONG_PTR value) { return (value >> 8) & shard.mask; }
static_assert(kShards * 4 == (1u << 8), "the home slot skips the shard's bits of the value");

Entry* FindLocked(Shard& shard, ULONG_PTR value) {
  if (shard.slots == nullptr || value == 0) return nullptr;
  for (size_t i = HomeSlot(shard, value);; i = (i + 1) & shard.mask) {
    if (shard.slots[i].value == value) return &shard.slots[i];
    if (shard.slots[i].value == 0) return nullptr;
  }
}

void PlaceLocked(Shard& shard, ULONG_PTR value, std::shared_ptr<Object> object) {
  size_t i = HomeSlot(shard, value);
  while (shard.slots[i].value != 0) i = (i + 1) & shard.mask;
  shard.slots[i].value = value;
  shard.slots[i].object = std::move(object);
}

void InsertLocked(Shard& shard, ULONG_PTR value, std::shared_ptr<Object> object) {
  const size_t capacity = shard.slots == nullptr ? 0 : shard.mask + 1;
  if ((shard.used + 1) * 2 > capacity) {
    Entry* old = shard.slots;
    shard.slots = new Entry[capacity == 0 ? kFirstSlots : capacity * 2];
    shard.mask = (capacity == 0 ? kFirstSlots : capacity * 2) - 1;
    for (size_t i = 0; i < capacity; ++i)
      if (old[i].value != 0) PlaceLocked(shard, old[i].value, std::move(old[i].object));
    delete[] old;
  }
  PlaceLocked(shard, value, std::move(object));
  ++shard.used;
}

// Empties the slot and moves back the entries after it that would no longer be
// found from their home slot.
void EraseLocked(Shard& shard, Entry* entry) {
  size_t hole = size_t(entry - shard.slots);
  for (size_t next = (hole + 1) & shard.mask; shard.slots[next].value != 0; next = (next + 1) & shard.mask) {
    const size_t home = HomeSlot(shard, shard.slots[next].value);
    // Stays when its home lies after the hole, up to where it is (cyclically).
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    shard.slots[hole].value = shard.slots[next].value;
    shard.slots[hole].object = std::move(shard.slots[next].object);
    hole = next;
  }
  shard.slots[hole].value = 0;
  shard.slots[hole].object.reset();
  --shard.used;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexWord(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

// A word whose sleeper has gone is only an address: the system wakes nobody, or
// someone who looks again.
void WakeWord(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void Wake(Sleeper* sleeper, PendingWakes* wakes) {
  sleeper->woken.store(1, std::memory_order_release);
  // Bumped now: the word lives in a mapping that may go once the sleeper has.
  if (sleeper->sharedWord != nullptr) {
    BumpSharedWord(sleeper->sharedWord);
    return;
  }
  if (wakes != nullptr) wakes->Add(&sleeper->woken);
  else WakeWord(&sleeper->woken);
}

}  // namespace

void WakeSleeper(const Sleeper* sleeper, PendingWakes* wakes) { Wake(const_cast<Sleeper*>(sleeper), wakes); }

PendingWakes::~PendingWakes() {
  for (size_t i = 0; i < count_; ++i) WakeWord(words_[i]);
}

void PendingWakes::Add(std::atomic<uint32_t>* word) {
  if (count_ < kCapacity) words_[count_++] = word;
  else WakeWord(word);
}

}  // namespace kw

namespace kwin32 {

void Lock::LockContended() {
  // Marked contended before every sleep, so that the holder's unlock wakes a sleeper;
  // the lock taken this way stays marked, which costs at most one needless wake.
  while (word_.exchange(kContended, std::memory_order_acquire) != kFree)
    syscall(SYS_futex, kw::FutexWord(&word_), FUTEX_WAIT_PRIVATE, kContended, nullptr, nullptr, 0);
}

void Lock::WakeOneWaiter() { kw::WakeWord(&word_); }

}  // namespace kwin32

namespace kw {

void WaitLocks::Add(LayerLock* lock) {
  size_t at = 0;
  while (at < count_ && std::less<LayerLock*>()(locks_[at], lock)) ++at;
  if (at < count_ && locks_[at] == lock) return;
  for (size_t i = count_; i > at; --i) locks_[i] = locks_[i - 1];
  locks_[at] = lock;
  ++count_;
}

void WaitLocks::Lock() {
  for (size_t i = 0; i < count_; ++i) locks_[i]->lock();
  held_ = true;
}

void WaitLocks::Unlock() {
  held_ = false;
  for (size_t i = count_; i > 0; --i) locks_[i - 1]->unlock();
}

namespace {

void SleepWhile(int operation, std::atomic<uint32_t>* word, uint32_t seen, const Clock::time_point* until) {
  timespec at{};
  if (until != nullptr) {
    // The steady clock is the system's monotonic clock, which the absolute limit uses.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
    if (ns < 0) ns = 0;
    at.tv_sec = time_t(ns / 1000000000);
    at.tv_nsec = long(ns % 1000000000);
  }
  syscall(SYS_futex, FutexWord(word), operation, seen, until != nullptr ? &at : nullptr, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

void SleepOnWord(std::atomic<uint32_t>* word, const Clock::time_point* until) {
  SleepWhile(FUTEX_WAIT_BITSET_PRIVATE, word, 0u, until);
}

// Not the private kind: the sleepers of other processes reach the word through
// their own mappings of it.
void SleepOnSharedWord(std::atomic<uint32_t>* word, uint32_t seen, const Clock::time_point* until) {
  SleepWhile(FUTEX_WAIT_BITSET, word, seen, until);
}

void BumpSharedWord(std::atomic<uint32_t>* word) {
  word->fetch_add(1, std::memory_order_release);
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void LinkSleeperLocked(Sleeper* sleeper) {
  for (size_t i = 0; i < sleeper->objects.size(); ++i) {
    WaitLink& link = sleeper->links[i];
    const Object& object = *sleeper->objects[i];
    link.sleeper = sleeper;
    link.prev = nullptr;
    link.next = object.waiters;
    if (object.waiters != nullptr) object.waiters->prev = &link;
    object.waiters = &link;
  }
}

void UnlinkSleeperLocked(Sleeper* sleeper) {
  for (size_t i = 0; i < sleeper->objects.size(); ++i) {
    WaitLink& link = sleeper->links[i];
    if (link.prev != nullptr) link.prev->next = link.next;
    else sleeper->objects[i]->waiters = link.next;
    if (link.next != nullptr) link.next->prev = link.prev;
    link.prev = link.next = nullptr;
  }
}

void WakeWaitersOfLocked(const Object* object, PendingWakes* wakes) {
  // A wait that names the object twice is woken twice, which is harmless.
  for (WaitLink* link = object->waiters; link != nullptr; link = link->next) Wake(link->sleeper, wakes);
}

void WakeWaitersOf(const Object* object) {
  PendingWakes wakes;
  std::lock_guard guard(object->lock);
  WakeWaitersOfLocked(object, &wakes);
}

HANDLE InsertObject(std::shared_ptr<Object> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ULONG_PTR value = g_nextHandle.fetch_add(4, std::memory_order_relaxed);
  object->handles.fetch_add(1, std::memory_order_relaxed);
  Shard& shard = ShardOf(value);
  std::lock_guard guard(shard.lock);
  InsertLocked(shard, value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupObject(HANDLE handle) {
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
  Shard& shard = ShardOf(value);
  std::lock_guard guard(shard.lock);
  Entry* found = FindLocked(shard, value);
  if (found == nullptr) return nullptr;
  return found->object;
}

HANDLE DuplicateObjectHandle(HANDLE handle) {
  std::shared_ptr<Object> object = LookupObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return InsertObject(std::move(object));
}

}  // namespace kw

KWIN32_API BOOL WINAPI CloseHandle(HANDLE hObject) {
  kw::LayerCall layerCall;
  // Closing a pseudo-handle does nothing, successfully.
  if (kw::IsPseudoHandle(hObject)) return TRUE;
  const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(hObject);
  kw::Shard& shard = kw::ShardOf(value);
  std::shared_ptr<kw::Object> object;
  {
    std::lock_guard guard(shard.lock);
    kw::Entry* found = kw::FindLocked(shard, value);
    if (found == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(found->object);
    kw::EraseLocked(shard, found);
  }
  const bool last = object->handles.fetch_sub(1, std::memory_order_acq_rel) == 1;
  // Outside the table lock: the object may close handles of its own here.
  if (last) object->OnLastHandleClosed();
  return TRUE;
}

namespace kwin32 {

std::vector<LiveHandle> LiveHandles() {
  static const char* const kKinds[] = {"event",        "mutex",   "thread", "file", "section",
                                       "device",       "registry key", "process", "object"};
  static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == static_cast<size_t>(kw::Kind::Other) + 1);
  std::vector<std::pair<ULONG_PTR, std::shared_ptr<kw::Object>>> objects;
  for (kw::Shard& shard : kw::g_shards) {
    std::lock_guard guard(shard.lock);
    for (size_t i = 0; shard.slots != nullptr && i <= shard.mask; ++i)
      if (shard.slots[i].value != 0) objects.emplace_back(shard.slots[i].value, shard.slots[i].object);
  }
  // Oldest first, as one table listed them.
  std::sort(objects.begin(), objects.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LiveHandle> handles;
  for (const auto& [value, object] : objects)
    handles.push_back(
        {reinterpret_cast<HANDLE>(value), kKinds[static_cast<int>(object->kind)], object->NameForTests()});
  return handles;
}

size_t LiveHandleCount() {
  size_t count = 0;
  for (kw::Shard& shard : kw::g_shards) {
    std::lock_guard guard(shard.lock);
    count += shard.used;
  }
  return count;
}

bool WithObjectLocked(HANDLE handle, const std::function<void()>& body) {
  std::shared_ptr<kw::Object> object = kw::LookupObject(handle);
  if (!object) return false;
  std::lock_guard guard(object->lock);
  body();
  return true;
}
}  // namespace kwin32
