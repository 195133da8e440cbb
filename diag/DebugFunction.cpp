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
// How many entries hold a name not yet taken: most lines follow no announcement
// of any thread, and then none looks for its entry. Each thread that puts a name
// where there was none counts it, each that takes one away uncounts it; the
// calling thread always sees its own counts.
LONG g_lPendingNames;

// The count follows each exchange of an entry's name: from none to one, or back.
void CountPendingChange(const char* pBefore, const char* pAfter) {
  LONG lChange = (pAfter != nullptr ? 1 : 0) - (pBefore != nullptr ? 1 : 0);
  if (lChange != 0) std::atomic_ref<LONG>(g_lPendingNames).fetch_add(lChange, std::memory_order_relaxed);
}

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
  const char* pBefore = std::atomic_ref<const char*>(pEntry->pName).exchange(pFunctionName, std::memory_order_relaxed);
  CountPendingChange(pBefore, pFunctionName);
  AtomicStore(pEntry->dwLastUse, dwSequence);
  return TRUE;
}

const char* DebugTakeFunctionName(void) {
  if (AtomicLoad(g_lPendingNames) == 0) return nullptr;
  tFunctionEntry* pEntry = FindEntry(GetCurrentThreadId());
  // A plain look spares the lines of a thread with nothing pending the exchange.
  if (pEntry == nullptr || AtomicLoad(pEntry->pName) == nullptr) return nullptr;
  const char* pName = std::atomic_ref<const char*>(pEntry->pName).exchange(nullptr, std::memory_order_relaxed);
  CountPendingChange(pName, nullptr);
  return pName;
}

void DebugFunctionTableResetForTest(void) {
  for (tFunctionEntry& entry : g_FunctionTable) {
    AtomicStore(entry.dwThreadId, 0);
    AtomicStore(entry.pName, nullptr);
    AtomicStore(entry.dwLastUse, 0);
  }
  AtomicStore(g_dwFunctionSequence, 0);
  AtomicStore(g_lPendingNames, 0);
}
