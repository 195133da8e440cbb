#include "SimCallStore.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace {
constexpr size_t kDataRoom = 64;
}  // namespace

SimCallRecord& SimCallStore::Append() {
  if (count == slots.size()) {
    // Full: the kept records move, oldest first, into a ring twice the size.
    std::vector<SimCallRecord> grown(slots.empty() ? 64 : slots.size() * 2);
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
  head = (head + dropped) % slots.size();
  count -= dropped;
}

const char* SimInternOperation(const char* pOperation) {
  struct Name {
    const char* pSource;  // the caller's pointer it was last asked for by
    std::unique_ptr<char[]> text;
  };
  static std::mutex* lock = new std::mutex;
  static auto* names = new std::vector<Name>;
  std::lock_guard<std::mutex> guard(*lock);
  // Callers pass their literals, so the pointer finds a name at once; the text is
  // still compared, for a caller whose buffer now holds another name.
  for (Name& name : *names)
    if (name.pSource == pOperation && strcmp(name.text.get(), pOperation) == 0) return name.text.get();
  for (Name& name : *names)
    if (strcmp(name.text.get(), pOperation) == 0) {
      name.pSource = pOperation;
      return name.text.get();
    }
  size_t size = strlen(pOperation) + 1;
  Name added{pOperation, std::make_unique<char[]>(size)};
  memcpy(added.text.get(), pOperation, size);
  names->push_back(std::move(added));
  return names->back().text.get();
}
