// A lock of the layer that the simulated world uses too: a free one is taken and
// given back with one atomic instruction each, inline, where a std::mutex is a
// call into the thread library. Every wait, signal, request and handle lookup of
// the layer takes several, and every host call of the simulated host records
// itself under one. A thread that finds it taken sleeps on its word until the
// holder gives it back. For locks that no condition variable waits with.
#pragma once
#ifdef KESTREL_MODULE_UNIT
#error "module code sees only the Win32 API of the layer"
#endif
#include <atomic>
#include <cstdint>

// ThreadSanitizer sees the atomics and so the order they give, but not that the
// word is a lock: told so, it also checks the order in which locks are taken.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define KWIN32_LOCK_TELL(what, ...) what(__VA_ARGS__)
#else
#define KWIN32_LOCK_TELL(what, ...) ((void)0)
#endif

namespace kwin32 {

class __attribute__((visibility("default"))) Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() {
    KWIN32_LOCK_TELL(__tsan_mutex_pre_lock, this, 0);
    uint32_t expected = kFree;
    if (!word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
      LockContended();
    KWIN32_LOCK_TELL(__tsan_mutex_post_lock, this, 0, 0);
  }
  bool try_lock() {
    KWIN32_LOCK_TELL(__tsan_mutex_pre_lock, this, __tsan_mutex_try_lock);
    uint32_t expected = kFree;
    bool taken = word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
    KWIN32_LOCK_TELL(__tsan_mutex_post_lock, this,
                     taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
    return taken;
  }
  void unlock() {
    KWIN32_LOCK_TELL(__tsan_mutex_pre_unlock, this, 0);
    if (word_.exchange(kFree, std::memory_order_release) == kContended) WakeOneWaiter();
    KWIN32_LOCK_TELL(__tsan_mutex_post_unlock, this, 0);
  }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kTaken = 1;
  static constexpr uint32_t kContended = 2;  // taken, and someone may sleep on it
  void LockContended();
  void WakeOneWaiter();
  std::atomic<uint32_t> word_{kFree};
};

}  // namespace kwin32

#undef KWIN32_LOCK_TELL
