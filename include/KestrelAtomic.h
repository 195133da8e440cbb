// Plain fields that several threads share without a lock keep their width and
// layout; every access to them goes through these relaxed atomic helpers.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>

template <class T>
inline T AtomicLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

template <class T, class U>
inline void AtomicStore(T& field, U value) {
#ifdef _WIN32
  constexpr bool kNullAsInteger = std::is_pointer_v<T> && std::is_integral_v<U>;
#else
  constexpr bool kNullAsInteger = false;
#endif
  if constexpr (kNullAsInteger) {
    // NULL handed on to a pointer field: the Windows headers spell NULL as an
    // integer (0LL), which only a literal converts to a pointer. Elsewhere the
    // cast below keeps rejecting integers.
    std::atomic_ref<T>(field).store(reinterpret_cast<T>(static_cast<std::uintptr_t>(value)),
                                    std::memory_order_relaxed);
  } else {
    std::atomic_ref<T>(field).store(static_cast<T>(value), std::memory_order_relaxed);
  }
}
