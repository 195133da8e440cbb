#include "SimCallStore.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace {
constexpr size_t kDataRoom = 64;
constexpr size_t kFirstSlots = 64;
static_assert((kFirstSlots & (kFirstSlots - 1)) == 0, "the ring's slots are found by a mask");
constexpr size_t kSeenSlots = 128;

size_t SeenSlotOf(const char* pSource) {
  // The high bits of a multiplicative hash: literals sit close together and at any alignment.
  return (size_t)(((uint64_t)(uintptr_t)pSource * 0x9E3779B97F4A7C15ull) >> 56) % kSeenSlots;
}
}  // namespace

SimCallRecord& SimCallStore::Append() {
  if (count == slots.size()) {
    // Full: the kept records move, oldest first, into a ring twice the size.
    std::vector<SimCallRecord> grown(slots.empty() ? kFirstSlots : slots.size() * 2);
    for (size_t i = 0; i < count; ++i) grown[i] = std::move(At(i));
    // Room for the blocks calls carry (event data, a send-input request), so that a
    // slot takes any record it is reused for without allocating.
    for (size_t i = count; i < grown.size(); ++i) grown[i].data.reserve(kDataRoom);
    slots.swap(grown);
    head = 0;
  }
  return At(count++);
}

void SimCallStore::DropFront(size_t dropped) {
  if (dropped >= count) {
    Clear();
    return;
  }
  head = (head + dropped) & (slots.size() - 1);
  count -= dropped;
}

const char* SimInternOperation(const char* pOperation) {
  // Callers pass their literals, so the pointer finds a name at once, in a table
  // of fixed size that each thread keeps, indexed by the pointer (every host call
  // of a key report is recorded, and this way none of them takes a lock here); the
  // text is still compared, for a caller whose buffer now holds another name. A
  // pointer the table lost finds the name by its text.
  struct Seen {
    const char* pSource;
    const char* pName;
  };
  thread_local std::array<Seen, kSeenSlots> seen{};
  Seen& slot = seen[SeenSlotOf(pOperation)];
  if (slot.pSource == pOperation && strcmp(slot.pName, pOperation) == 0) return slot.pName;
  static std::mutex* lock = new std::mutex;
  static auto* names = new std::vector<std::unique_ptr<char[]>>;
  std::lock_guard<std::mutex> guard(*lock);
  const char* pName = nullptr;
  for (const std::unique_ptr<char[]>& name : *names)
    if (strcmp(name.get(), pOperation) == 0) {
      pName = name.get();
      break;
    }
  if (pName == nullptr) {
    size_t size = strlen(pOperation) + 1;
    names->push_back(std::make_unique<char[]>(size));
    memcpy(names->back().get(), pOperation, size);
    pName = names->back().get();
  }
  slot = {pOperation, pName};
  return pName;
}
