// The kernel-object table: handles are keys into it, objects are shared so that a
// thread still waiting on an object keeps it alive after its handle is closed.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <unordered_map>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace kw {

namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, std::shared_ptr<Object>> handles;
  std::unordered_map<const Object*, size_t> handleCounts;
  // Grows by 4 and never wraps in a process's life, so no value is reused.
  ULONG_PTR next = 0x104;
};

// Leaked on purpose: threads may still use the table while statics are destroyed.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

std::mutex& WaitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexWord(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

// A word whose sleeper has gone is only an address: the system wakes nobody, or
// someone who looks again.
void WakeWord(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

Sleeper* g_sleepers = nullptr;  // under WaitLock()

void Wake(Sleeper* sleeper, PendingWakes* wakes) {
  sleeper->woken.store(1, std::memory_order_release);
  if (wakes != nullptr) wakes->Add(&sleeper->woken);
  else WakeWord(&sleeper->woken);
}

}  // namespace

PendingWakes::~PendingWakes() {
  for (size_t i = 0; i < count_; ++i) WakeWord(words_[i]);
}

void PendingWakes::Add(std::atomic<uint32_t>* word) {
  if (count_ < kCapacity) words_[count_++] = word;
  else WakeWord(word);
}

void SleepOnWord(std::atomic<uint32_t>* word, const Clock::time_point* until) {
  timespec at{};
  if (until != nullptr) {
    // The steady clock is the system's monotonic clock, which the absolute limit uses.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until->time_since_epoch()).count();
    if (ns < 0) ns = 0;
    at.tv_sec = time_t(ns / 1000000000);
    at.tv_nsec = long(ns % 1000000000);
  }
  syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_BITSET_PRIVATE, 0u, until != nullptr ? &at : nullptr, nullptr,
          FUTEX_BITSET_MATCH_ANY);
}

void AddSleeperLocked(Sleeper* sleeper) {
  sleeper->prev = nullptr;
  sleeper->next = g_sleepers;
  if (g_sleepers != nullptr) g_sleepers->prev = sleeper;
  g_sleepers = sleeper;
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

void RemoveSleeperLocked(Sleeper* sleeper) {
  if (sleeper->prev != nullptr) sleeper->prev->next = sleeper->next;
  else g_sleepers = sleeper->next;
  if (sleeper->next != nullptr) sleeper->next->prev = sleeper->prev;
  sleeper->prev = sleeper->next = nullptr;
  for (size_t i = 0; i < sleeper->objects.size(); ++i) {
    WaitLink& link = sleeper->links[i];
    if (link.prev != nullptr) link.prev->next = link.next;
    else sleeper->objects[i]->waiters = link.next;
    if (link.next != nullptr) link.next->prev = link.prev;
    link.prev = link.next = nullptr;
  }
}

void WakeWaitersLocked(PendingWakes* wakes) {
  for (Sleeper* sleeper = g_sleepers; sleeper != nullptr; sleeper = sleeper->next) Wake(sleeper, wakes);
}

void WakeWaiters() {
  PendingWakes wakes;
  std::lock_guard<std::mutex> guard(WaitLock());
  WakeWaitersLocked(&wakes);
}

void WakeWaitersOfLocked(const Object* object, PendingWakes* wakes) {
  // A wait that names the object twice is woken twice, which is harmless.
  for (WaitLink* link = object->waiters; link != nullptr; link = link->next) Wake(link->sleeper, wakes);
}

void WakeThreadLocked(DWORD threadId, PendingWakes* wakes) {
  for (Sleeper* sleeper = g_sleepers; sleeper != nullptr; sleeper = sleeper->next)
    if (sleeper->threadId == threadId) Wake(sleeper, wakes);
}

HANDLE InsertObject(std::shared_ptr<Object> object) {
  if (!object) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  ULONG_PTR value = table.next;
  table.next += 4;
  ++table.handleCounts[object.get()];
  table.handles.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupObject(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.handles.find(reinterpret_cast<ULONG_PTR>(handle));
  if (found == table.handles.end()) return nullptr;
  return found->second;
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
  kw::Table& table = kw::TheTable();
  std::shared_ptr<kw::Object> object;
  bool last = false;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = table.handles.find(reinterpret_cast<ULONG_PTR>(hObject));
    if (found == table.handles.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(found->second);
    table.handles.erase(found);
    auto count = table.handleCounts.find(object.get());
    if (--count->second == 0) {
      table.handleCounts.erase(count);
      last = true;
    }
  }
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
  {
    kw::Table& table = kw::TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    objects.assign(table.handles.begin(), table.handles.end());
  }
  std::vector<LiveHandle> handles;
  for (const auto& [value, object] : objects)
    handles.push_back(
        {reinterpret_cast<HANDLE>(value), kKinds[static_cast<int>(object->kind)], object->NameForTests()});
  return handles;
}

size_t LiveHandleCount() {
  kw::Table& table = kw::TheTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.handles.size();
}
}  // namespace kwin32
