// Fault injection: a table of layer function names whose next calls must fail.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kwin32/kernel32.h"
#include "kwin32/testing.h"
#include "Objects.h"

namespace {

// FailNext arms a function name with a count and an error; ConsumeFault, called by layer
// functions, uses up one count, sets that error and returns true so that its caller fails. Both
// work on one table, whose armed field counts names rather than failures left and changes only
// under the lock.
struct Fault {
  int remaining = 0;
  DWORD error = 0;
};

struct FaultTable {
  std::mutex lock;
  std::map<std::string, Fault> faults;
};

// How many functions have a fault armed (changed under the table's lock): every
// call reads it, so it needs neither the table nor the table's construction guard.
constinit std::atomic<int> g_armed{0};

FaultTable& Faults() {
  static FaultTable* table = new FaultTable;
  return *table;
}

}  // namespace

namespace kw {
bool ConsumeFault(const char* functionName) {
  if (g_armed.load(std::memory_order_acquire) == 0 || !functionName) return false;
  FaultTable& table = Faults();
  DWORD error = 0;
  {
    std::lock_guard guard(table.lock);
    auto found = table.faults.find(functionName);
    if (found == table.faults.end() || found->second.remaining <= 0) return false;
    error = found->second.error;
    if (--found->second.remaining == 0) {
      table.faults.erase(found);
      g_armed.fetch_sub(1, std::memory_order_release);
    }
  }
  SetLastError(error);
  return true;
}
}  // namespace kw

namespace kwin32 {

void FailNext(const char* functionName, int count, DWORD error) {
  if (!functionName) return;
  FaultTable& table = Faults();
  std::lock_guard guard(table.lock);
  auto found = table.faults.find(functionName);
  bool wasArmed = found != table.faults.end();
  if (count <= 0) {
    if (wasArmed) {
      table.faults.erase(found);
      g_armed.fetch_sub(1, std::memory_order_release);
    }
    return;
  }
  table.faults[functionName] = Fault{count, error};
  if (!wasArmed) g_armed.fetch_add(1, std::memory_order_release);
}

void FailClearAll() {
  FaultTable& table = Faults();
  std::lock_guard guard(table.lock);
  table.faults.clear();
  g_armed.store(0, std::memory_order_release);
}

}  // namespace kwin32
