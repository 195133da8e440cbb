// Named mutexes that every process of the session sees. The mutex's state lives in
// a shared-memory record: its owner (process and thread), the recursion count and
// the abandoned mark; the processes that hold handles to it hold its file
// (SharedHold.h). A robust process-shared
// lock guards the record for a few instructions at a time; ownership itself is the
// owner field, so a dead owner is noticed by the next waiter and the mutex handed
// on as abandoned. Waiters of every process sleep on the record's wake word, which
// every release bumps; a killed owner bumps nothing, so they also look again now
// and then.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "kwin32/kernel32.h"
#include "NamedMutex.h"
#include "ObjectNames.h"
#include "Objects.h"
#include "SharedHold.h"
#include "SharedNames.h"

namespace {

constexpr uint32_t kRecordMagic = 0x4B574D58;  // "KWMX"
constexpr int kReadyWaits = 1000;              // a millisecond each
// A thread that found the mutex free claims it until its wait takes it; a claim
// left behind (a wait for several objects that went on waiting) expires.
constexpr uint64_t kClaimLifetimeNs = 2'000'000'000ull;

struct SharedRecord {
  std::atomic<uint32_t> magic;  // set last by the creator
  pthread_mutex_t guard;
  int32_t ownerPid;
  uint32_t ownerTid;
  uint32_t recursion;
  uint32_t abandoned;
  int32_t claimPid;
  uint32_t claimTid;
  uint64_t claimNs;
  std::atomic<uint32_t> wakeSequence;  // moves whenever the mutex may have become free
};
static_assert(offsetof(SharedRecord, magic) == 0);
static_assert(offsetof(SharedRecord, guard) == 8);
static_assert(offsetof(SharedRecord, ownerPid) == 8 + sizeof(pthread_mutex_t));
static_assert(offsetof(SharedRecord, ownerTid) == offsetof(SharedRecord, ownerPid) + 4);
static_assert(offsetof(SharedRecord, recursion) == offsetof(SharedRecord, ownerPid) + 8);
static_assert(offsetof(SharedRecord, abandoned) == offsetof(SharedRecord, ownerPid) + 12);
static_assert(offsetof(SharedRecord, claimPid) == offsetof(SharedRecord, ownerPid) + 16);
static_assert(offsetof(SharedRecord, claimTid) == offsetof(SharedRecord, ownerPid) + 20);
static_assert(offsetof(SharedRecord, claimNs) == offsetof(SharedRecord, ownerPid) + 24);
static_assert(offsetof(SharedRecord, wakeSequence) == offsetof(SharedRecord, ownerPid) + 32);
static_assert(sizeof(SharedRecord) == offsetof(SharedRecord, wakeSequence) + 8);

uint64_t NowNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1'000'000'000ull + (uint64_t)now.tv_nsec;
}

// A process that has ended, even one not yet reaped by its parent, is not alive.
bool ProcessAlive(int32_t pid) {
  if (pid <= 0) return false;
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
  FILE* stat = fopen(path, "r");
  if (stat == nullptr) return true;
  char line[512];
  bool zombie = false;
  if (fgets(line, sizeof(line), stat) != nullptr) {
    const char* end = strrchr(line, ')');
    zombie = end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
  }
  fclose(stat);
  return !zombie;
}

class RecordGuard {
 public:
  explicit RecordGuard(SharedRecord* record) : record_(record) {
    if (pthread_mutex_lock(&record_->guard) == EOWNERDEAD) pthread_mutex_consistent(&record_->guard);
  }
  ~RecordGuard() { pthread_mutex_unlock(&record_->guard); }
  RecordGuard(const RecordGuard&) = delete;
  RecordGuard& operator=(const RecordGuard&) = delete;

 private:
  SharedRecord* record_;
};

void AbandonIfOwnerDeadLocked(SharedRecord* record, int32_t self) {
  if (record->ownerPid == 0 || record->ownerPid == self || ProcessAlive(record->ownerPid)) return;
  record->ownerPid = 0;
  record->ownerTid = 0;
  record->recursion = 0;
  record->abandoned = 1;
}

void ResetStateLocked(SharedRecord* record) {
  record->ownerPid = 0;
  record->ownerTid = 0;
  record->recursion = 0;
  record->abandoned = 0;
  record->claimPid = 0;
  record->claimTid = 0;
  record->claimNs = 0;
}

struct SharedMutex : kw::Object {
  SharedMutex(std::string n, std::string s, SharedRecord* r, kw::SharedHold h)
      : kw::Object(kw::Kind::Mutex), name(std::move(n)), sharedName(std::move(s)), record(r), hold(h) {}
  ~SharedMutex() override {
    munmap(record, sizeof(SharedRecord));
    if (hold.fd >= 0) close(hold.fd);
  }

  const std::string name;        // as the process's other named objects know it
  const std::string sharedName;  // of the record
  SharedRecord* const record;
  kw::SharedHold hold;  // given up once, by LeaveRecord()
  const int32_t self = (int32_t)getpid();
  std::atomic<bool> left{false};  // this process let go of the record already

  bool Waitable() const override { return true; }
  std::atomic<uint32_t>* SharedWakeWord() const override { return &record->wakeSequence; }
  bool ChangesUnannounced() const override { return true; }
  std::string NameForTests() const override { return name; }

  bool IsSignalledLocked(DWORD threadId) const override {
    RecordGuard guard(record);
    AbandonIfOwnerDeadLocked(record, self);
    if (record->ownerPid == self && record->ownerTid == threadId) return true;
    if (record->ownerPid != 0) return false;
    uint64_t now = NowNs();
    bool mine = record->claimPid == self && record->claimTid == threadId;
    if (record->claimPid != 0 && !mine && now - record->claimNs < kClaimLifetimeNs &&
        ProcessAlive(record->claimPid))
      return false;
    // Claimed, so that no other process takes it before this wait does.
    record->claimPid = self;
    record->claimTid = threadId;
    record->claimNs = now;
    return true;
  }

  DWORD AcquireLocked(DWORD threadId) override {
    for (;;) {
      {
        RecordGuard guard(record);
        if (record->ownerPid == self && record->ownerTid == threadId) {
          ++record->recursion;
          return WAIT_OBJECT_0;
        }
        AbandonIfOwnerDeadLocked(record, self);
        if (record->ownerPid == 0) {
          record->ownerPid = self;
          record->ownerTid = threadId;
          record->recursion = 1;
          if (record->claimPid == self && record->claimTid == threadId) record->claimPid = 0;
          DWORD result = record->abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
          record->abandoned = 0;
          return result;
        }
      }
      // Only when a claim expired before its wait came back: wait for the owner.
      usleep(1000);
    }
  }

  bool Release(DWORD threadId, DWORD* error) override {
    {
      RecordGuard guard(record);
      if (record->ownerPid != self || record->ownerTid != threadId || record->recursion == 0) {
        *error = ERROR_NOT_OWNER;
        return false;
      }
      if (--record->recursion != 0) return true;
      record->ownerPid = 0;
      record->ownerTid = 0;
    }
    kw::BumpSharedWord(&record->wakeSequence);
    kw::WakeWaitersOf(this);
    return true;
  }

  // The thread ended: a mutex it owned is handed to the next waiter as abandoned.
  void AbandonOwnedBy(DWORD threadId) {
    {
      RecordGuard guard(record);
      if (record->ownerPid != self || record->ownerTid != threadId) return;
      record->ownerPid = 0;
      record->ownerTid = 0;
      record->recursion = 0;
      record->abandoned = 1;
    }
    kw::BumpSharedWord(&record->wakeSequence);
    kw::WakeWaitersOf(this);
  }

  void OnLastHandleClosed() override;
  // This process lets go of the record; the last process removes the name.
  void LeaveRecord();
};

// The named mutexes this process holds handles to.
std::mutex g_localLock;
std::unordered_map<std::string, std::weak_ptr<SharedMutex>>& LocalMutexes() {
  static auto* mutexes = new std::unordered_map<std::string, std::weak_ptr<SharedMutex>>;
  return *mutexes;
}

void AbandonMutexesOfEndingThread(DWORD threadId) {
  std::vector<std::shared_ptr<SharedMutex>> live;
  {
    std::lock_guard lock(g_localLock);
    for (auto& [name, entry] : LocalMutexes())
      if (std::shared_ptr<SharedMutex> mutex = entry.lock()) live.push_back(mutex);
  }
  for (const std::shared_ptr<SharedMutex>& mutex : live) mutex->AbandonOwnedBy(threadId);
}

// A process that ends normally lets go of the names it still holds (handles are
// rarely closed at the end), so that the last one removes them.
void LeaveEveryRecordAtExit() {
  std::vector<std::shared_ptr<SharedMutex>> live;
  {
    std::lock_guard lock(g_localLock);
    for (auto& [name, entry] : LocalMutexes())
      if (std::shared_ptr<SharedMutex> mutex = entry.lock()) live.push_back(mutex);
  }
  for (const std::shared_ptr<SharedMutex>& mutex : live) mutex->LeaveRecord();
}

void SharedMutex::OnLastHandleClosed() {
  std::lock_guard lock(g_localLock);
  auto found = LocalMutexes().find(sharedName);
  if (found != LocalMutexes().end() && found->second.lock().get() == this) LocalMutexes().erase(found);
  kw::RemoveNamedObject(name, this);
  LeaveRecord();
}

void SharedMutex::LeaveRecord() {
  if (left.exchange(true)) return;
  {
    RecordGuard guard(record);
    // Without a handle no thread here can release it any more.
    if (record->ownerPid == self) {
      record->ownerPid = 0;
      record->ownerTid = 0;
      record->recursion = 0;
      record->abandoned = 1;
    }
    if (record->claimPid == self) record->claimPid = 0;
  }
  kw::BumpSharedWord(&record->wakeSequence);
  // The last handle anywhere: the name goes with it.
  kw::ReleaseSharedName(sharedName, &hold);
}

// Owned from the start when asked: no other process can take it before its magic is set.
bool InitialiseRecord(SharedRecord* record, bool initialOwner) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  int result = pthread_mutex_init(&record->guard, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (result != 0) return false;
  ResetStateLocked(record);
  if (initialOwner) {
    record->ownerPid = (int32_t)getpid();
    record->ownerTid = GetCurrentThreadId();
    record->recursion = 1;
  }
  record->magic.store(kRecordMagic, std::memory_order_release);
  return true;
}

// Holds and maps the record of `sharedName`, creating it when nobody holds it;
// hold->created tells.
SharedRecord* MapRecord(const std::string& sharedName, bool initialOwner, kw::SharedHold* hold, DWORD* error) {
  if (!kw::HoldSharedName(sharedName, true, sizeof(SharedRecord), hold, error)) return nullptr;
  int fd = kw::OpenForMapping(*hold);
  void* view = fd < 0 ? MAP_FAILED : mmap(nullptr, sizeof(SharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (fd >= 0) close(fd);
  SharedRecord* record = view == MAP_FAILED ? nullptr : static_cast<SharedRecord*>(view);
  if (record != nullptr && hold->created && InitialiseRecord(record, initialOwner)) return record;
  if (record != nullptr && !hold->created) {
    // Its creator holds it already and sets the magic last.
    for (int wait = 0; wait < kReadyWaits && record->magic.load(std::memory_order_acquire) != kRecordMagic; ++wait)
      usleep(1000);
    if (record->magic.load(std::memory_order_acquire) == kRecordMagic) return record;
  }
  if (record != nullptr) munmap(record, sizeof(SharedRecord));
  kw::ReleaseSharedName(sharedName, hold);
  *error = ERROR_NOT_ENOUGH_MEMORY;
  return nullptr;
}

}  // namespace

namespace kw {

HANDLE CreateNamedMutex(LPCSTR name, BOOL initialOwner) {
  static std::once_flag hookOnce;
  std::call_once(hookOnce, [] {
    AddThreadExitHook(&AbandonMutexesOfEndingThread);
    atexit(&LeaveEveryRecordAtExit);
  });

  std::string sharedName = SharedObjectName("mutex", name);
  if (sharedName.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A name that an object of another kind holds is refused.
  if (NameHeldByOtherKind(name, Kind::Mutex)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(g_localLock);
  auto found = LocalMutexes().find(sharedName);
  if (found != LocalMutexes().end()) {
    if (std::shared_ptr<SharedMutex> existing = found->second.lock()) {
      // This process holds the name already: another handle, not taken.
      HANDLE handle = InsertObject(existing);
      if (handle == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      SetLastError(ERROR_ALREADY_EXISTS);
      return handle;
    }
  }

  kw::SharedHold hold;
  DWORD error = ERROR_SUCCESS;
  SharedRecord* record = MapRecord(sharedName, initialOwner, &hold, &error);
  if (record == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  bool existed = !hold.created;
  auto mutex = std::make_shared<SharedMutex>(name, sharedName, record, hold);
  HANDLE handle = InsertObject(mutex);
  if (handle == nullptr) {
    mutex->LeaveRecord();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  LocalMutexes()[sharedName] = mutex;
  AddNamedObject(name, mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace kw
