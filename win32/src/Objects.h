// Inside the Win32 layer: the kernel-object table and the rules every object kind
// and every blocking call of the layer follows. Not visible to the module.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kwin32/kernel32.h"
#include "kwin32/lock.h"
#include "kwin32/types.h"

namespace kw {

enum class Kind { Event, Mutex, Thread, File, Mapping, Device, Registry, Process, Other };

// The lock of the layer's objects, handle table, requests and thread records.
using LayerLock = kwin32::Lock;

struct Sleeper;

// One object of one sleeping wait: the wait is linked into the list of every object
// it is for, so that a signal visits only the waits of its own object.
// Set when linked: a sleep's array of them is left uninitialised.
struct WaitLink {
  Sleeper* sleeper;
  WaitLink* prev;
  WaitLink* next;
};

// A kernel object. Its waitable state and its waiters live under its own lock;
// whoever changes that state wakes the object's waiters under the same hold of it.
// A wait for several objects takes their locks together (WaitLocks), so a signal
// never needs more than the one lock of its object and unrelated objects never
// queue on each other.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  mutable LayerLock lock;
  // Under `lock`: the sleeping waits that include this object. A wait holds a
  // reference to each of its objects, so none goes while it is linked here.
  mutable WaitLink* waiters = nullptr;
  // Handles in the table that lead here; the last one closed calls OnLastHandleClosed.
  std::atomic<size_t> handles{0};

  virtual bool Waitable() const { return false; }
  // Under `lock`: could a wait by this thread be satisfied now?
  virtual bool IsSignalledLocked(DWORD threadId) const { (void)threadId; return false; }
  // Under `lock`, after IsSignalledLocked said yes, by the waiting thread itself:
  // take the object (reset an auto-reset event, own a mutex). Returns WAIT_OBJECT_0
  // or WAIT_ABANDONED.
  virtual DWORD AcquireLocked(DWORD threadId) { (void)threadId; return WAIT_OBJECT_0; }
  // Objects whose state changes outside this process in a way nobody announces
  // (a process opened by id): waits on them poll instead of sleeping until woken.
  virtual bool NeedsPolling() const { return false; }
  // Objects whose state other processes change (named cross-process objects): a
  // word in the memory they share, bumped with BumpSharedWord() at every change
  // that may end a wait, so that a wait for one of them sleeps on it. Null for the
  // others.
  virtual std::atomic<uint32_t>* SharedWakeWord() const { return nullptr; }
  // The shared state may also change with nobody left to bump the word (an owner
  // killed): a wait sleeping on the word looks again now and then.
  virtual bool ChangesUnannounced() const { return false; }
  // Mutex-like objects (ReleaseMutex): give up one level of ownership. Called
  // without `lock` held; false with *error set (ERROR_NOT_OWNER when the thread
  // does not own it).
  virtual bool Release(DWORD threadId, DWORD* error) {
    (void)threadId;
    *error = ERROR_INVALID_HANDLE;
    return false;
  }
  // Called once when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}
  // The object's name, for the leak reports of tests ("" when unnamed).
  virtual std::string NameForTests() const { return {}; }
};

// The locks of the objects one wait looks at, always taken in the order of their
// addresses: two waits on overlapping sets can never each hold a lock the other
// needs, and a signal holds only its own object's lock. A message wait holds the
// window world's lock instead; Sleep holds none.
class WaitLocks {
 public:
  WaitLocks() = default;
  explicit WaitLocks(LayerLock* only) { Add(only); }
  WaitLocks(const WaitLocks&) = delete;
  WaitLocks& operator=(const WaitLocks&) = delete;
  ~WaitLocks() {
    if (held_) Unlock();
  }
  // Before the first Lock(); the same lock twice is kept once.
  void Add(LayerLock* lock);
  void Lock();
  void Unlock();

 private:
  LayerLock* locks_[MAXIMUM_WAIT_OBJECTS];
  size_t count_ = 0;
  bool held_ = false;
};

// Wakes chosen under a lock and given once it is released (declare it before the
// lock), so that a woken thread does not find the lock still held. Waking a
// sleeper that has meanwhile gone is harmless.
class PendingWakes {
 public:
  PendingWakes() = default;
  ~PendingWakes();
  PendingWakes(const PendingWakes&) = delete;
  PendingWakes& operator=(const PendingWakes&) = delete;
  void Add(std::atomic<uint32_t>* word);

 private:
  static constexpr size_t kCapacity = 8;  // beyond that, woken at once
  std::atomic<uint32_t>* words_[kCapacity];
  size_t count_ = 0;
};

// After a change of shared state: bumps the word and wakes every thread of every
// process that sleeps on it.
void BumpSharedWord(std::atomic<uint32_t>* word);

// Under object->lock: wakes only the threads whose wait includes `object`; it
// costs the number of those waits, whatever else sleeps.
void WakeWaitersOfLocked(const Object* object, PendingWakes* wakes);
// The same, taking the object's lock (for a state that changed outside it).
void WakeWaitersOf(const Object* object);
// Wakes the current sleep of one thread, whatever it waits for (its message queue,
// a message it sent, or its termination concern it alone). Neither the sleep
// registry's lock nor a thread's sleep record may be held.
void WakeThread(DWORD threadId, PendingWakes* wakes);

// Handle table. Handle values grow and are not reused soon, so a stale handle fails
// with ERROR_INVALID_HANDLE instead of reaching a new object.
HANDLE InsertObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> LookupObject(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle, Kind kind) {
  std::shared_ptr<Object> object = LookupObject(handle);
  if (!object || object->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}
// The current process (-1) and current thread (-2): valid without a table entry.
inline bool IsPseudoHandle(HANDLE handle) {
  return handle == (HANDLE)(LONG_PTR)-1 || handle == (HANDLE)(LONG_PTR)-2;
}

// Another handle to the same object (DuplicateHandle-like, used by the layer itself).
HANDLE DuplicateObjectHandle(HANDLE handle);

// What every call of the layer reads about its thread: plain and set up without
// code, so that reading it costs one load and no call (a thread id is asked for by
// every trace line).
struct CallingThread {
  int layerDepth;  // how deep the thread is in the layer's own code (0: in module code)
  DWORD id;        // 0 until the thread first asks for it
  const std::atomic<bool>* terminated;  // the TerminateThread mark of a layer thread, else none
};
extern constinit thread_local CallingThread t_calling __attribute__((tls_model("initial-exec")));

// The marked thread's way out (Threads.cpp).
void EndTerminatedThread();

// TerminateThread has marked the calling thread.
inline bool TerminationMarked() {
  const std::atomic<bool>* terminated = t_calling.terminated;
  return terminated != nullptr && terminated->load(std::memory_order_relaxed);
}
// A thread that TerminateThread marked never returns from here: it ends its Win32
// state and its OS thread is parked for good. Every blocking call of the layer
// checks before it sleeps; called only where the thread holds no layer lock.
inline void CheckTerminated() {
  if (TerminationMarked()) EndTerminatedThread();
}

inline int& LayerDepth() { return t_calling.layerDepth; }

// The calling thread's id without a call once it has one (waits, mutexes and
// requests ask for it every time).
inline DWORD CallingThreadId() {
  const DWORD id = t_calling.id;
  return id != 0 ? id : GetCurrentThreadId();
}

// The first statement of every exported call: the outermost call of a thread
// that TerminateThread marked stops there. Calls the layer makes to its own
// exported functions (possibly under its locks) never stop.
class LayerCall {
 public:
  LayerCall() {
    if (LayerDepth()++ == 0) CheckTerminated();
  }
  ~LayerCall() { --LayerDepth(); }
  LayerCall(const LayerCall&) = delete;
  LayerCall& operator=(const LayerCall&) = delete;
};

// Around a call out of the layer into module code (a window procedure, a DLL
// entry point): its own layer calls are outermost calls again.
class CallOut {
 public:
  CallOut() : saved_(LayerDepth()) { LayerDepth() = 0; }
  ~CallOut() { LayerDepth() = saved_; }
  CallOut(const CallOut&) = delete;
  CallOut& operator=(const CallOut&) = delete;

 private:
  int saved_;
};

// Fault injection: true when this call of `functionName` must fail; the chosen
// error is then already set as the thread's last error.
bool ConsumeFault(const char* functionName);

// Milliseconds of the module's clock to real milliseconds (the test time scale).
DWORD ScaleMs(DWORD milliseconds);

// Called on an ending thread before its handle is signalled (I/O rundown).
void AddThreadExitHook(void (*hook)(DWORD threadId));

// Windows, for broadcasts of the simulated world.
std::vector<HWND> TopLevelWindows();
DWORD WindowThreadId(HWND hwnd);

}  // namespace kw
