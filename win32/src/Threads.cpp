// Threads. Each layer thread runs on its own detached OS thread. TerminateThread
// never cancels the OS thread, and, as on Windows, does not wait for it: it marks
// the thread, wakes it if it sleeps in the layer, and returns. The thread stops
// at its next entry into the layer (every exported call checks), or at once when
// it is blocked in a wait, Sleep, a message wait or a send; there it ends its
// Win32 state (exit hooks, abandoned mutexes, its windows and queue), its handle
// becomes signalled with the exit code given, and the OS thread parks for good,
// so it never runs module code again and never unwinds through code that does
// not expect it.
//
// What the layer cannot stop: a thread that runs module code without calling the
// layer again (a busy loop) keeps running and its handle is never signalled; a
// thread blocked in a synchronous DeviceIoControl stops once the driver answers;
// a thread running a callback of the layer (a window procedure, a DLL entry
// point) stops at its next layer call inside that callback.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "ClockHooks.h"
#include "Core.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"


namespace kw {

constinit thread_local CallingThread t_calling __attribute__((tls_model("initial-exec"))) = {0, 0, nullptr};

namespace {

struct ThreadObject : Object {
  ThreadObject() : Object(Kind::Thread), sleeps(std::make_shared<ThreadSleeps>()) {}
  DWORD id = 0;
  LPTHREAD_START_ROUTINE routine = nullptr;
  LPVOID parameter = nullptr;
  const std::shared_ptr<ThreadSleeps> sleeps;  // the thread's own, from its start
  // Under lock:
  DWORD exitCode = STILL_ACTIVE;
  DWORD terminateCode = 0;  // the exit code TerminateThread gave
  // Written under lock; read without it by the quiet query and the watchers.
  std::atomic<bool> ended{false};  // the handle is signalled
  std::atomic<bool> parked{false};
  // Read without the lock on every entry into the layer.
  std::atomic<bool> terminated{false};

  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD) const override { return ended.load(std::memory_order_relaxed); }
  bool Gone() const { return ended.load() || parked.load() || terminated.load(); }
};

std::atomic<DWORD> g_nextThreadId{1};

// Every thread CreateThread made, for the quiet query; entries of ended threads
// are dropped as the query meets them. Taken after any object's lock and before
// a thread record's.
struct LiveThreads {
  std::mutex lock;
  std::vector<std::weak_ptr<ThreadObject>> threads;  // under lock
};
LiveThreads& TheLiveThreads() {
  static auto* live = new LiveThreads;
  return *live;
}

// The record of every thread that sleeps in the layer, by id, for waking it by its
// id. Taken after any object's lock and the window world's, before a record's.
struct SleepRegistry {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<ThreadSleeps>> byId;  // under lock
};
SleepRegistry& Registry() {
  static auto* registry = new SleepRegistry;
  return *registry;
}

void Register(DWORD id, const std::shared_ptr<ThreadSleeps>& sleeps) {
  SleepRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.byId[id] = sleeps;
}

void Unregister(DWORD id) {
  SleepRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  registry.byId.erase(id);
}

// How a thread stands for the quiet query; NULL when settled. With
// `timedWaitsSettle`, a thread asleep in a timed wait counts as settled too.
const char* UnsettledState(const ThreadObject& thread, bool timedWaitsSettle) {
  ThreadSleeps& sleeps = *thread.sleeps;
  std::lock_guard guard(sleeps.lock);
  if (sleeps.asleep <= 0) return "running";
  if (sleeps.timed && !timedWaitsSettle) return "in a timed wait";
  if (sleeps.current != nullptr && sleeps.current->woken.load() != 0) return "woken";
  return nullptr;
}

bool AsleepNow(const ThreadObject& thread) {
  std::lock_guard guard(thread.sleeps->lock);
  return thread.sleeps->asleep > 0;
}

std::atomic<DWORD> g_processIdOverride{0};

bool IsProcessMainThread() { return syscall(SYS_gettid) == getpid(); }

void FinishThread(DWORD exitCode);

// The calling thread as the layer knows it. Threads the layer did not create get
// an id on first use and still end cleanly (their mutexes are abandoned).
struct ThreadState {
  DWORD id = 0;
  std::shared_ptr<ThreadObject> self;
  std::shared_ptr<ThreadSleeps> sleeps;  // registered by id from the first sleep on
  bool finished = false;
  bool ending = false;  // running its own end: the layer calls of that never park
  ~ThreadState() {
    // At process exit the main thread's state goes after the rest of the process
    // is already shutting down: leave it alone.
    if (id != 0 && !finished && !IsProcessMainThread()) FinishThread(STILL_ACTIVE);
    // The mark goes with `self`; layer calls of later thread-exit code see none.
    t_calling.terminated = nullptr;
  }
};

thread_local ThreadState t_thread;

std::mutex& HooksLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::vector<void (*)(DWORD)>& Hooks() {
  static auto* hooks = new std::vector<void (*)(DWORD)>;
  return *hooks;
}

// The tests' watchers of sleeping threads wait on a condition of their own, so that
// a thread going to sleep never wakes the other sleepers; a change is told to them
// only while one watches. A watcher holds the watch lock while it reads the thread
// table and records; a notifier holds neither when it takes it.
std::atomic<size_t> g_asleep{0};
std::atomic<size_t> g_asleepWatchers{0};
std::mutex& WatchLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::condition_variable& AsleepChanged() {
  static std::condition_variable* condition = new std::condition_variable;
  return *condition;
}

void NotifyWatchers() {
  if (g_asleepWatchers.load() == 0) return;
  std::lock_guard guard(WatchLock());
  AsleepChanged().notify_all();
}

// Waits on AsleepChanged() until `done` holds or the deadline.
template <class Done>
bool WatchAsleep(DWORD limitMs, Done done) {
  Deadline deadline = Deadline::After(limitMs);
  std::unique_lock lock(WatchLock());
  ++g_asleepWatchers;
  bool reached = true;
  while (!done()) {
    if (deadline.infinite) {
      AsleepChanged().wait(lock);
    } else if (AsleepChanged().wait_until(lock, deadline.at) == std::cv_status::timeout) {
      reached = done();
      break;
    }
  }
  --g_asleepWatchers;
  return reached;
}

[[noreturn]] void ParkForever() {
  std::mutex never;
  std::condition_variable nobody;
  std::unique_lock lock(never);
  for (;;) nobody.wait(lock);
}

// The end of the calling thread's Win32 state: exit hooks, mutexes, windows, and
// its handle signalled with `exitCode`.
void EndThreadState(DWORD exitCode) {
  t_thread.ending = true;
  const DWORD id = t_thread.id;
  const std::shared_ptr<ThreadObject> self = t_thread.self;
  RunThreadExitHooks(id);
  // Woken: the waiters of the mutexes it abandons, the senders it never answers
  // and those of its handle; no other sleeper.
  AbandonMutexesOfThisThread();
  DropThreadWindows(id);
  if (self) {
    PendingWakes wakes;
    std::lock_guard guard(self->lock);
    if (!self->ended.load()) {
      self->exitCode = exitCode;
      self->ended.store(true);
      WakeWaitersOfLocked(self.get(), &wakes);
    }
  }
  if (id != 0) Unregister(id);
  // An ending thread settles too (WaitThreadsSettled watches).
  NotifyWatchers();
}

void FinishThread(DWORD exitCode) {
  if (t_thread.finished) return;
  t_thread.finished = true;
  EndThreadState(exitCode);
}

void* ThreadStart(void* argument) {
  auto* start = static_cast<std::shared_ptr<ThreadObject>*>(argument);
  t_thread.self = std::move(*start);
  delete start;
  t_thread.id = t_thread.self->id;
  t_thread.sleeps = t_thread.self->sleeps;
  t_calling.id = t_thread.id;
  t_calling.terminated = &t_thread.self->terminated;
  // A thread terminated before it ever ran never runs its routine; one marked
  // while its routine returns ends with the code it was given.
  CheckTerminated();
  DWORD exitCode = t_thread.self->routine(t_thread.self->parameter);
  CheckTerminated();
  FinishThread(exitCode);
  return nullptr;
}

}  // namespace

void RunThreadExitHooks(DWORD threadId) {
  std::vector<void (*)(DWORD)> hooks;
  {
    std::lock_guard guard(HooksLock());
    hooks = Hooks();
  }
  for (auto hook : hooks) hook(threadId);
}

void AddThreadExitHook(void (*hook)(DWORD threadId)) {
  if (!hook) return;
  std::lock_guard guard(HooksLock());
  Hooks().push_back(hook);
}

bool OtherThreadsBusy() {
  LiveThreads& live = TheLiveThreads();
  std::lock_guard guard(live.lock);
  for (const auto& weak : live.threads) {
    std::shared_ptr<ThreadObject> thread = weak.lock();
    if (!thread || thread == t_thread.self || thread->Gone()) continue;
    ThreadSleeps& sleeps = *thread->sleeps;
    std::lock_guard sleepGuard(sleeps.lock);
    if (sleeps.asleep <= 0 || (sleeps.current != nullptr && sleeps.current->woken.load() != 0)) return true;
  }
  return false;
}

void NoteBlocked(Sleeper* sleeper, bool timed) {
  const bool asleep = sleeper != nullptr;
  if (!t_thread.sleeps) {
    // A thread the layer did not create: its record begins with its first sleep.
    t_thread.sleeps = std::make_shared<ThreadSleeps>();
    Register(GetCurrentThreadId(), t_thread.sleeps);
  }
  {
    ThreadSleeps& sleeps = *t_thread.sleeps;
    std::lock_guard guard(sleeps.lock);
    sleeps.asleep += asleep ? 1 : -1;
    sleeps.current = sleeper;
    if (asleep) sleeps.timed = timed;
    // TerminateThread marks before it looks at the record: a mark that came after
    // the caller's last look finds this sleep here, or the sleep finds the mark.
    if (asleep && !t_thread.ending && t_calling.terminated != nullptr && t_calling.terminated->load())
      sleeper->woken.store(1);
  }
  g_asleep.fetch_add(asleep ? 1 : size_t(-1));
  NotifyWatchers();
}

void WakeThread(DWORD threadId, PendingWakes* wakes) {
  SleepRegistry& registry = Registry();
  std::lock_guard guard(registry.lock);
  auto found = registry.byId.find(threadId);
  if (found == registry.byId.end()) return;
  ThreadSleeps& sleeps = *found->second;
  std::lock_guard sleepGuard(sleeps.lock);
  if (sleeps.current != nullptr) WakeSleeper(sleeps.current, wakes);
}

void ParkMarkedThread(WaitLocks& locks) {
  const std::shared_ptr<ThreadObject>& self = t_thread.self;
  if (!self || !self->terminated.load() || t_thread.ending) return;
  locks.Unlock();
  DWORD exitCode = 0;
  {
    std::lock_guard guard(self->lock);
    exitCode = self->terminateCode;
  }
  t_thread.finished = true;
  EndThreadState(exitCode);
  self->parked.store(true);
  NotifyWatchers();
  ParkForever();
}

void EndTerminatedThread() {
  const std::shared_ptr<ThreadObject>& self = t_thread.self;
  if (!self || !self->terminated.load(std::memory_order_relaxed) || t_thread.ending) return;
  WaitLocks none;
  ParkMarkedThread(none);
}

void SetProcessIdOverride(DWORD processId) { g_processIdOverride.store(processId); }

}  // namespace kw

namespace {

// The rest of GetCurrentThreadId, apart so that the answer to a known thread stays
// a few instructions: the layer call (a marked thread stops there) and the id of a
// thread the layer did not create, given at its first ask (its state, and so its
// end, begins with it).
[[gnu::noinline]] DWORD ThreadIdAsLayerCall() {
  kw::LayerCall layerCall;
  if (kw::t_calling.id != 0) return kw::t_calling.id;
  if (kw::t_thread.id == 0) kw::t_thread.id = kw::g_nextThreadId.fetch_add(1);
  kw::t_calling.id = kw::t_thread.id;
  return kw::t_calling.id;
}

}  // namespace

KWIN32_API DWORD WINAPI GetCurrentThreadId(void) {
  // Asked for by every trace line and host call: a thread that has its id and no
  // termination mark gets it at once (the layer call would only count it).
  const DWORD known = kw::t_calling.id;
  if (known != 0 && !kw::TerminationMarked()) return known;
  return ThreadIdAsLayerCall();
}

KWIN32_API DWORD WINAPI GetCurrentProcessId(void) {
  kw::LayerCall layerCall;
  DWORD override = kw::g_processIdOverride.load();
  return override ? override : static_cast<DWORD>(getpid());
}

KWIN32_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  kw::LayerCall layerCall;
  (void)lpThreadAttributes;
  (void)dwStackSize;  // the OS default is larger than anything the module asks for
  if (kw::ConsumeFault("CreateThread")) return nullptr;
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto thread = std::make_shared<kw::ThreadObject>();
  thread->id = kw::g_nextThreadId.fetch_add(1);
  thread->routine = lpStartAddress;
  thread->parameter = lpParameter;
  HANDLE handle = kw::InsertObject(thread);
  kw::Register(thread->id, thread->sleeps);
  {
    kw::LiveThreads& live = kw::TheLiveThreads();
    std::lock_guard guard(live.lock);
    live.threads.push_back(thread);
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Detached: a parked thread must never hold up the end of the process.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* start = new std::shared_ptr<kw::ThreadObject>(thread);
  pthread_t os;
  int error = pthread_create(&os, &attributes, &kw::ThreadStart, start);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete start;
    kw::Unregister(thread->id);
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (lpThreadId) *lpThreadId = thread->id;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  kw::LayerCall layerCall;
  std::shared_ptr<kw::ThreadObject> thread = kw::LookupAs<kw::ThreadObject>(hThread, kw::Kind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard guard(thread->lock);
    if (thread->ended.load() || thread->terminated.load()) return TRUE;
    thread->terminateCode = dwExitCode;
    thread->terminated.store(true);
  }
  // Wakes the thread if it sleeps in the layer, so it ends and parks; its handle
  // is signalled only then.
  {
    kw::PendingWakes wakes;
    std::lock_guard guard(thread->sleeps->lock);
    if (thread->sleeps->current != nullptr) kw::WakeSleeper(thread->sleeps->current, &wakes);
  }
  if (thread == kw::t_thread.self) kw::CheckTerminated();
  return TRUE;
}

KWIN32_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  kw::LayerCall layerCall;
  std::shared_ptr<kw::ThreadObject> thread = kw::LookupAs<kw::ThreadObject>(hThread, kw::Kind::Thread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(thread->lock);
  *lpExitCode = thread->exitCode;
  return TRUE;
}

KWIN32_API void WINAPI ExitThread(DWORD dwExitCode) {
  kw::LayerCall layerCall;
  kw::FinishThread(dwExitCode);
  pthread_exit(nullptr);
}

namespace kwin32 {

bool WaitThreadParked(HANDLE thread, DWORD limitMs) {
  std::shared_ptr<kw::ThreadObject> object = kw::LookupAs<kw::ThreadObject>(thread, kw::Kind::Thread);
  if (!object) return false;
  return kw::WatchAsleep(limitMs, [&] { return object->parked.load(); });
}

bool WaitThreadBlocked(HANDLE thread, DWORD limitMs) {
  std::shared_ptr<kw::ThreadObject> object = kw::LookupAs<kw::ThreadObject>(thread, kw::Kind::Thread);
  if (!object) return false;
  return kw::WatchAsleep(limitMs, [&] { return kw::AsleepNow(*object); });
}

size_t BlockedThreadCount() { return kw::g_asleep.load(); }

std::vector<ThreadActivity> UnsettledThreads(bool timedWaitsSettle) {
  std::vector<ThreadActivity> busy;
  kw::LiveThreads& live = kw::TheLiveThreads();
  std::lock_guard guard(live.lock);
  auto& threads = live.threads;
  for (size_t i = 0; i < threads.size();) {
    std::shared_ptr<kw::ThreadObject> thread = threads[i].lock();
    if (!thread || thread->Gone()) {
      threads.erase(threads.begin() + long(i));
      continue;
    }
    if (const char* state = kw::UnsettledState(*thread, timedWaitsSettle)) busy.push_back({thread->id, state});
    ++i;
  }
  return busy;
}

size_t LiveThreadCount() {
  kw::LiveThreads& live = kw::TheLiveThreads();
  std::lock_guard guard(live.lock);
  size_t count = 0;
  for (const auto& weak : live.threads) {
    std::shared_ptr<kw::ThreadObject> thread = weak.lock();
    if (thread && !thread->Gone()) ++count;
  }
  return count;
}

bool WaitThreadsSettled(DWORD realLimitMs, bool timedWaitsSettle) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(realLimitMs);
  auto settled = [timedWaitsSettle] {
    kw::LiveThreads& live = kw::TheLiveThreads();
    std::lock_guard guard(live.lock);
    for (const auto& weak : live.threads) {
      std::shared_ptr<kw::ThreadObject> thread = weak.lock();
      if (!thread || thread->Gone()) continue;
      if (kw::UnsettledState(*thread, timedWaitsSettle) != nullptr) return false;
    }
    return true;
  };
  std::unique_lock lock(kw::WatchLock());
  ++kw::g_asleepWatchers;
  bool reached = true;
  while (!settled()) {
    // A woken thread may go back to sleep without any other change being noted,
    // and a wake marks its sleeper without a notification: look again now and then.
    auto next = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    kw::AsleepChanged().wait_until(lock, next);
    if (std::chrono::steady_clock::now() >= until) {
      reached = settled();
      break;
    }
  }
  --kw::g_asleepWatchers;
  return reached;
}

bool WaitUntilBlocked(size_t count, DWORD limitMs) {
  return kw::WatchAsleep(limitMs, [&] { return kw::g_asleep.load() >= count; });
}

}  // namespace kwin32
