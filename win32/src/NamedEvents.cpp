// Named events that every process of the session sees. The event's state is one
// word in a small shared-memory record, with a wake word that every set bumps:
// waiters of every process sleep on that word until it moves. An auto-reset event's
// signal is taken from the record by the first waiter of any process that sees it:
// the taking wait keeps it for this process until a thread here acquires it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Core.h"
#include "EventObject.h"
#include "kwin32/kernel32.h"
#include "ObjectNames.h"
#include "SharedHold.h"
#include "SharedNames.h"

namespace kw {
namespace {

constexpr uint32_t kRecordMagic = 0x4B574556;  // "KWEV", set last by the creator
constexpr size_t kRecordSize = 4096;
constexpr int kReadyWaits = 2000;  // a millisecond each

struct SharedEventRecord {
  std::atomic<uint32_t> magic;
  std::atomic<uint32_t> signalled;
  uint32_t manualReset;
  std::atomic<uint32_t> wakeSequence;  // moves at every set; waiters sleep on it
};
static_assert(offsetof(SharedEventRecord, magic) == 0);
static_assert(offsetof(SharedEventRecord, signalled) == 4);
static_assert(offsetof(SharedEventRecord, manualReset) == 8);
static_assert(offsetof(SharedEventRecord, wakeSequence) == 12);
static_assert(sizeof(SharedEventRecord) == 16 && sizeof(SharedEventRecord) <= kRecordSize);

struct SharedEvent : EventBase {
  SharedEvent(std::string plain, std::string shared, SharedEventRecord* r, SharedHold h)
      : name(std::move(plain)), sharedName(std::move(shared)), record(r), hold(h) {}
  ~SharedEvent() override {
    munmap(record, kRecordSize);
    if (hold.fd >= 0) close(hold.fd);
  }

  const std::string name;  // as the process's other named objects know it
  const std::string sharedName;
  SharedEventRecord* const record;
  SharedHold hold;             // given up once, by Leave()
  mutable bool taken = false;  // under lock: a signal this process took from the record
  std::atomic<bool> left{false};

  std::string NameForTests() const override { return name; }
  bool Waitable() const override { return true; }
  std::atomic<uint32_t>* SharedWakeWord() const override { return &record->wakeSequence; }
  bool IsSignalledLocked(DWORD) const override {
    if (record->manualReset) return record->signalled.load(std::memory_order_acquire) != 0;
    if (taken) return true;
    uint32_t expected = 1;
    taken = record->signalled.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    return taken;
  }
  DWORD AcquireLocked(DWORD) override {
    taken = false;
    return WAIT_OBJECT_0;
  }
  void SetSignalled(bool state) override {
    // This process's waiters are linked here (one object per name in a process);
    // those of other processes sleep on the wake word. A reset ends no wait.
    PendingWakes wakes;
    std::lock_guard guard(lock);
    record->signalled.store(state ? 1 : 0, std::memory_order_release);
    if (!state) {
      taken = false;
      return;
    }
    BumpSharedWord(&record->wakeSequence);
    WakeWaitersOfLocked(this, &wakes);
  }
  void OnLastHandleClosed() override;
  void Leave();
};

std::mutex& LocalLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::string, std::weak_ptr<SharedEvent>>& LocalEvents() {
  static auto* events = new std::map<std::string, std::weak_ptr<SharedEvent>>;
  return *events;
}

// The last process to let go takes the name away.
void SharedEvent::Leave() {
  if (left.exchange(true)) return;
  ReleaseSharedName(sharedName, &hold);
}

void SharedEvent::OnLastHandleClosed() {
  {
    std::lock_guard guard(LocalLock());
    auto found = LocalEvents().find(sharedName);
    if (found != LocalEvents().end() && found->second.lock().get() == this) LocalEvents().erase(found);
  }
  RemoveNamedObject(name, this);
  Leave();
}

void LeaveEveryEventAtExit() {
  std::vector<std::shared_ptr<SharedEvent>> live;
  {
    std::lock_guard guard(LocalLock());
    for (auto& entry : LocalEvents())
      if (std::shared_ptr<SharedEvent> event = entry.second.lock()) live.push_back(event);
  }
  for (const std::shared_ptr<SharedEvent>& event : live) event->Leave();
}

SharedEventRecord* MapRecord(const SharedHold& hold) {
  int fd = OpenForMapping(hold);
  if (fd < 0) return nullptr;
  void* view = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return view == MAP_FAILED ? nullptr : static_cast<SharedEventRecord*>(view);
}

// Holds and maps the record of the name, or creates it (unless openOnly). Null
// with *error.
SharedEventRecord* OpenRecord(const std::string& sharedName, bool manualReset, bool initialState, bool openOnly,
                              SharedHold* hold, bool* existed, DWORD* error) {
  if (!HoldSharedName(sharedName, !openOnly, kRecordSize, hold, error)) return nullptr;
  SharedEventRecord* record = MapRecord(*hold);
  if (!record) {
    ReleaseSharedName(sharedName, hold);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  *existed = !hold->created;
  if (hold->created) {
    record->manualReset = manualReset ? 1 : 0;
    record->signalled.store(initialState ? 1 : 0, std::memory_order_relaxed);
    record->magic.store(kRecordMagic, std::memory_order_release);
    return record;
  }
  // Its creator holds it already and sets the magic last.
  for (int wait = 0; record->magic.load(std::memory_order_acquire) != kRecordMagic; ++wait) {
    if (wait == kReadyWaits) {
      munmap(record, kRecordSize);
      ReleaseSharedName(sharedName, hold);
      *error = ERROR_GEN_FAILURE;
      return nullptr;
    }
    usleep(1000);
  }
  return record;
}

}  // namespace

std::shared_ptr<EventBase> OpenOrCreateSharedEvent(const char* name, bool manualReset, bool initialState, bool openOnly,
                                                   bool* existed, DWORD* error) {
  static bool registered = (std::atexit(&LeaveEveryEventAtExit), true);
  (void)registered;
  std::string sharedName = SharedObjectName("event", name);
  if (sharedName.empty()) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  std::lock_guard guard(LocalLock());
  auto found = LocalEvents().find(sharedName);
  if (found != LocalEvents().end()) {
    if (std::shared_ptr<SharedEvent> event = found->second.lock()) {
      *existed = true;
      return event;
    }
  }
  SharedHold hold;
  SharedEventRecord* record = OpenRecord(sharedName, manualReset, initialState, openOnly, &hold, existed, error);
  if (!record) return nullptr;
  auto event = std::make_shared<SharedEvent>(name, sharedName, record, hold);
  LocalEvents()[sharedName] = event;
  AddNamedObject(name, event);
  return event;
}

}  // namespace kw
