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

namespace kwin32 {

class __attribute__((visibility("default"))) Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void lock() {
    uint32_t expected = kFree;
    if (!word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed))
      LockContended();
  }
  bool try_lock() {
    uint32_t expected = kFree;
    return word_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    if (word_.exchange(kFree, std::memory_order_release) == kContended) WakeOneWaiter();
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
