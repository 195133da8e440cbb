// Interlocked operations: sequentially consistent, so they are full barriers on
// memory shared between threads and processes.
#include "Objects.h"
#include "kwin32/kernel32.h"

// Each operation is one atomic step on the caller's variable. Increment and decrement return the
// new value, the two exchanges the old one.
KWIN32_API LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
  kw::LayerCall layerCall;
  return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

KWIN32_API LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
  kw::LayerCall layerCall;
  return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

KWIN32_API LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
  kw::LayerCall layerCall;
  return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

KWIN32_API LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange,
                                                  LONG Comparand) {
  kw::LayerCall layerCall;
  // On a mismatch this copies the current value into Comparand, so either way it ends as the old
  // value: with 5 stored and 4 expected, 5 stays and is returned.
  __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return Comparand;
}
