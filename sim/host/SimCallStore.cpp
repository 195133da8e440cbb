/*
 * Grows and trims the ring of recorded calls, and keeps the permanent copies of operation names
 * that the records point to.
 */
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
}  // namespace

void SimCallStore::Grow() {
  std::vector<SimCallRecord> grown(slots.empty() ? kFirstSlots : slots.size() * 2);
  // At still reads the old ring and head here, so the swap and the reset of head must come
  // afterwards.
  for (size_t i = 0; i < count; ++i) grown[i] = std::move(At(i));
  // Room for the blocks calls carry (event data, a send-input request), so that a
  // slot takes any record it is reused for without allocating.
  for (size_t i = count; i < grown.size(); ++i) grown[i].data.reserve(kDataRoom);
  slots.swap(grown);
  head = 0;
}

void SimCallStore::DropFront(size_t dropped) {
  if (dropped >= count) {
    Clear();
    return;
  }
  // The early return also keeps an empty ring from reaching this mask. With 64 slots, head 60 and
  // 10 dropped, head becomes 6.
  head = (head + dropped) & (slots.size() - 1);
  count -= dropped;
}

const char* SimInternOperation(const char* pOperation) {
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
  // Refreshes only the calling thread's table, replacing whatever pointer shared the slot, so its
  // next call with this pointer avoids the lock.
  t_simSeenOperations[SimSeenSlotOf(pOperation)] = {pOperation, pName};
  return pName;
}
