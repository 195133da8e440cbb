// Plain fields that several threads share without a lock keep their width and
// layout; every access to them goes through these relaxed atomic helpers.
#pragma once
#include <atomic>
#include <type_traits>

template <class T>
inline T AtomicLoad(const T& field) {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// The value takes the field's type, so NULL and literals convert as in a plain store.
template <class T>
inline void AtomicStore(T& field, std::type_identity_t<T> value) {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
