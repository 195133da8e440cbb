// Fault injection: a table of layer function names whose next calls must fail.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "kwin32/kernel32.h"
#include "kwin32/testing.h"
#include "Objects.h"

namespace {

struct Fault {
  int remaining = 0;
  DWORD error = 0;
};

struct FaultTable {
  std::mutex lock;
  std::map<std::string, Fault> faults;
  // Lets every call skip the lock while no fault is armed.
  std::atomic<int> armed{0};
};

FaultTable& Faults() {
  static FaultTable* table = new FaultTable;
  return *table;
}

}  // namespace

namespace kw {
bool ConsumeFault(const char* functionName) {
  FaultTable& table = Faults();
  if (table.armed.load(std::memory_order_acquire) == 0 || !functionName) return false;
  DWORD error = 0;
  {
    std::lock_guard guard(table.lock);
    auto found = table.faults.find(functionName);
    if (found == table.faults.end() || found->second.remaining <= 0) return false;
    error = found->second.error;
    if (--found->second.remaining == 0) {
      table.faults.erase(found);
      table.armed.fetch_sub(1, std::memory_order_release);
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
      table.armed.fetch_sub(1, std::memory_order_release);
    }
    return;
  }
  table.faults[functionName] = Fault{count, error};
  if (!wasArmed) table.armed.fetch_add(1, std::memory_order_release);
}

void FailClearAll() {
  FaultTable& table = Faults();
  std::lock_guard guard(table.lock);
  table.faults.clear();
  table.armed.store(0, std::memory_order_release);
}

}  // namespace kwin32
