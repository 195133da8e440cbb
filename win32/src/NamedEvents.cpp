// Named events that every process of the session sees. The event's state is one
// word in a small shared-memory record; waits on it poll. An auto-reset event's
// signal is taken from the record by the first waiter of any process that sees it:
// the taking wait keeps it for this process until a thread here acquires it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Core.h"
#include "EventObject.h"
#include "kwin32/kernel32.h"
#include "ObjectNames.h"
#include "SharedNames.h"

namespace kw {
namespace {

constexpr uint32_t kRecordMagic = 0x4B574556;  // "KWEV", set last by the creator
constexpr size_t kRecordSize = 4096;
constexpr int kAttempts = 200;

struct SharedEventRecord {
  std::atomic<uint32_t> magic;
  std::atomic<int32_t> holders;  // processes that have it open; 0 while it goes away
  std::atomic<uint32_t> signalled;
  uint32_t manualReset;
};
static_assert(sizeof(SharedEventRecord) <= kRecordSize);

struct SharedEvent : EventBase {
  SharedEvent(std::string plain, std::string shared, SharedEventRecord* r)
      : name(std::move(plain)), sharedName(std::move(shared)), record(r) {}
  ~SharedEvent() override { munmap(record, kRecordSize); }

  const std::string name;  // as the process's other named objects know it
  const std::string sharedName;
  SharedEventRecord* const record;
  mutable bool taken = false;  // under WaitLock(): a signal this process took from the record
  std::atomic<bool> left{false};

  std::string NameForTests() const override { return name; }
  bool Waitable() const override { return true; }
  bool NeedsPolling() const override { return true; }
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
    {
      std::lock_guard<std::mutex> guard(WaitLock());
      record->signalled.store(state ? 1 : 0, std::memory_order_release);
      if (!state) taken = false;
    }
    if (state) WakeWaiters();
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
  if (record->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) shm_unlink(sharedName.c_str());
}

void SharedEvent::OnLastHandleClosed() {
  {
    std::lock_guard<std::mutex> guard(LocalLock());
    auto found = LocalEvents().find(sharedName);
    if (found != LocalEvents().end() && found->second.lock().get() == this) LocalEvents().erase(found);
  }
  RemoveNamedObject(name, this);
  Leave();
}

void LeaveEveryEventAtExit() {
  std::vector<std::shared_ptr<SharedEvent>> live;
  {
    std::lock_guard<std::mutex> guard(LocalLock());
    for (auto& entry : LocalEvents())
      if (std::shared_ptr<SharedEvent> event = entry.second.lock()) live.push_back(event);
  }
  for (const std::shared_ptr<SharedEvent>& event : live) event->Leave();
}

SharedEventRecord* MapRecord(int fd) {
  void* view = mmap(nullptr, kRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return view == MAP_FAILED ? nullptr : static_cast<SharedEventRecord*>(view);
}

// Joins a record another process made: false when it is going away (try again).
bool JoinRecord(SharedEventRecord* record) {
  for (int wait = 0; wait < 2000 && record->magic.load(std::memory_order_acquire) != kRecordMagic; ++wait) usleep(1000);
  if (record->magic.load(std::memory_order_acquire) != kRecordMagic) return false;
  int32_t holders = record->holders.load(std::memory_order_acquire);
  while (holders > 0)
    if (record->holders.compare_exchange_weak(holders, holders + 1, std::memory_order_acq_rel)) return true;
  return false;
}

// Opens the record of the name, or creates it (unless openOnly). Null with *error.
SharedEventRecord* OpenRecord(const std::string& sharedName, bool manualReset, bool initialState, bool openOnly,
                              bool* existed, DWORD* error) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (!openOnly) {
      int fd = shm_open(sharedName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        if (ftruncate(fd, kRecordSize) != 0) {
          close(fd);
          shm_unlink(sharedName.c_str());
          *error = ERROR_NOT_ENOUGH_MEMORY;
          return nullptr;
        }
        SharedEventRecord* record = MapRecord(fd);
        if (!record) {
          shm_unlink(sharedName.c_str());
          *error = ERROR_NOT_ENOUGH_MEMORY;
          return nullptr;
        }
        record->manualReset = manualReset ? 1 : 0;
        record->signalled.store(initialState ? 1 : 0, std::memory_order_relaxed);
        record->holders.store(1, std::memory_order_relaxed);
        record->magic.store(kRecordMagic, std::memory_order_release);
        *existed = false;
        return record;
      }
      if (errno != EEXIST) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
    }
    int fd = shm_open(sharedName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (openOnly) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
      }
      continue;  // gone meanwhile: create it
    }
    struct stat status {};
    for (int wait = 0; wait < 2000 && fstat(fd, &status) == 0 && (size_t)status.st_size < kRecordSize; ++wait)
      usleep(1000);
    if ((size_t)status.st_size < kRecordSize) {
      close(fd);
      continue;
    }
    SharedEventRecord* record = MapRecord(fd);
    if (record && JoinRecord(record)) {
      *existed = true;
      return record;
    }
    if (record) munmap(record, kRecordSize);
    usleep(1000);  // its last holder is taking the name away
  }
  *error = ERROR_GEN_FAILURE;
  return nullptr;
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
  std::lock_guard<std::mutex> guard(LocalLock());
  auto found = LocalEvents().find(sharedName);
  if (found != LocalEvents().end()) {
    if (std::shared_ptr<SharedEvent> event = found->second.lock()) {
      *existed = true;
      return event;
    }
  }
  SharedEventRecord* record = OpenRecord(sharedName, manualReset, initialState, openOnly, existed, error);
  if (!record) return nullptr;
  auto event = std::make_shared<SharedEvent>(name, sharedName, record);
  LocalEvents()[sharedName] = event;
  AddNamedObject(name, event);
  return event;
}

}  // namespace kw
