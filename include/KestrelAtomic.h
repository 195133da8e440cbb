// Plain fields that several threads share without a lock keep their width and
// layout; every access to them goes through these relaxed atomic helpers.
#pragma once
#include <atomic>

template <class T>
inline T AtomicLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void AtomicStore(T& field, U value) {
  std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
}
