// The current-function table: which function each of the last ten announcing
// threads named, for that thread's next processed line.
#include <atomic>

#include "DebugInternal.h"

namespace {

struct tFunctionEntry {
  DWORD dwThreadId;
  const char* pName;
  DWORD dwLastUse;
};

// Plain shared memory of the process: each field is read and written atomically,
// so an entry taken over by another thread at worst loses a pending name.
tFunctionEntry g_FunctionTable[DEBUG_FUNCTION_ENTRIES];
DWORD g_dwFunctionSequence;

tFunctionEntry* FindEntry(DWORD dwThreadId) {
  for (tFunctionEntry& entry : g_FunctionTable)
    if (AtomicLoad(entry.dwLastUse) != 0 && AtomicLoad(entry.dwThreadId) == dwThreadId) return &entry;
  return nullptr;
}

// The least recently used entry, claimed for dwSequence. Two threads that announce
// for the first time at once see the same free entry: only one claims it, the
// other looks again, so neither takes the other's place (and name).
tFunctionEntry* ClaimLeastRecentlyUsed(DWORD dwSequence) {
  for (;;) {
    tFunctionEntry* pOldest = &g_FunctionTable[0];
    DWORD dwOldest = AtomicLoad(pOldest->dwLastUse);
    for (tFunctionEntry& entry : g_FunctionTable) {
      DWORD dwLastUse = AtomicLoad(entry.dwLastUse);
      if (dwLastUse < dwOldest) {
        pOldest = &entry;
        dwOldest = dwLastUse;
      }
    }
    if (std::atomic_ref<DWORD>(pOldest->dwLastUse).compare_exchange_strong(dwOldest, dwSequence,
                                                                           std::memory_order_relaxed))
      return pOldest;
  }
}

}  // namespace

BOOL DebugEnterFunction(const char* pFunctionName) {
  DWORD dwSequence =
      std::atomic_ref<DWORD>(g_dwFunctionSequence).fetch_add(1, std::memory_order_relaxed) + 1;
  // Zero marks an entry never used; a wrapped counter must not look like one.
  if (dwSequence == 0) dwSequence = 1;
  DWORD dwThreadId = GetCurrentThreadId();
  tFunctionEntry* pEntry = FindEntry(dwThreadId);
  if (pEntry == nullptr) {
    pEntry = ClaimLeastRecentlyUsed(dwSequence);
    AtomicStore(pEntry->dwThreadId, dwThreadId);
  }
  AtomicStore(pEntry->pName, pFunctionName);
  AtomicStore(pEntry->dwLastUse, dwSequence);
  return TRUE;
}

const char* DebugTakeFunctionName(DWORD dwThreadId) {
  tFunctionEntry* pEntry = FindEntry(dwThreadId);
  // Most lines follow no announcement: a plain look spares them the exchange.
  if (pEntry == nullptr || AtomicLoad(pEntry->pName) == nullptr) return nullptr;
  return std::atomic_ref<const char*>(pEntry->pName).exchange(nullptr, std::memory_order_relaxed);
}

void DebugFunctionTableResetForTest(void) {
  for (tFunctionEntry& entry : g_FunctionTable) {
    AtomicStore(entry.dwThreadId, 0);
    AtomicStore(entry.pName, nullptr);
    AtomicStore(entry.dwLastUse, 0);
  }
  AtomicStore(g_dwFunctionSequence, 0);
}
