// A history of one kind (a driver's requests, a client's events): the last records in a ring whose slots are reused
// (their strings and vectors keep their room, so a full ring allocates nothing),
// and the count of all of them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

namespace simcommon {

template <class Record>
struct HistoryRing {
  size_t limit;  // 0: every record is kept
  size_t total = 0;
  std::vector<Record> slots;

  explicit HistoryRing(size_t kept) : limit(kept) {}

  // The slot of the next record; what it held is the caller's to overwrite.
  Record& Next() {
    ++total;
    if (limit == 0 || slots.size() < limit) return slots.emplace_back();
    return slots[(total - 1) % limit];
  }

  std::vector<Record> Ordered() const {
    std::vector<Record> ordered = slots;
    if (limit != 0 && total > limit)
      std::rotate(ordered.begin(), ordered.begin() + (std::ptrdiff_t)(total % limit), ordered.end());
    return ordered;
  }

  // Forgets every record and the count, as if none had come.
  void Clear() {
    slots.clear();
    total = 0;
  }

  void KeepAll() {
    slots = Ordered();
    limit = 0;
  }
};

}  // namespace simcommon
