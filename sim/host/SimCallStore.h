// How the recorder keeps calls: raw values in slots that are reused, so that
// recording a call copies a few words and allocates nothing once the store has
// grown to the calls a run keeps; the text a reader sees is made when it reads.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KestrelPlatform.h"

struct SimCall;

// Makes a record's detail text from its raw values, when the record is read.
typedef std::string (*SimDetailFormatter)(const SimCall& call);

struct SimCallRecord {
  ULONG ulSequence;
  int direction;               // a SimCallDirection
  const char* pOperation;      // interned: lives as long as the process
  ULONGLONG args[8];
  ULONG ulArgCount;
  ULONGLONG result;
  BOOL bDone;
  DWORD dwThreadId;
  std::string detail;          // text given with the call (the slot's room is reused)
  SimDetailFormatter pFormat;  // or the detail made when read
  std::vector<ULONG> functions;
  std::vector<ULONG> events;
  std::vector<BYTE> data;      // the slot's room is reused
};

// The kept records in order of sequence, in a ring of slots that grows when full;
// sequences of kept records are consecutive.
struct SimCallStore {
  std::vector<SimCallRecord> slots;
  size_t head = 0;   // slot of the oldest kept record
  size_t count = 0;  // kept records

  // The ring's size is a power of two (it starts at 64 slots and doubles), so a slot is
  // found by a mask: every host call is recorded and looked up again at its end.
  SimCallRecord& At(size_t index) { return slots[(head + index) & (slots.size() - 1)]; }
  const SimCallRecord& At(size_t index) const { return slots[(head + index) & (slots.size() - 1)]; }
  // A slot for a new record at the end; its old contents are the caller's to overwrite.
  SimCallRecord& Append() {
    if (count == slots.size()) Grow();
    return At(count++);
  }
  void DropFront(size_t dropped);
  // Full: the kept records move, oldest first, into a ring twice the size.
  void Grow();
  void Clear() {
    head = 0;
    count = 0;
  }
};

// One copy of each operation name, for the life of the process.
const char* SimInternOperation(const char* pOperation);

// Callers pass their literals, so the pointer finds a name at once, in a table of
// fixed size that each thread keeps, indexed by the pointer (every host call of a
// key report is recorded, and this way none of them takes a lock or makes a call
// here); the text is still compared, for a caller whose buffer now holds another
// name. A pointer the table lost finds the name by its text (SimInternOperation).
struct SimSeenOperation {
  const char* pSource;
  const char* pName;
};
constexpr size_t kSimSeenOperations = 128;
inline thread_local SimSeenOperation t_simSeenOperations[kSimSeenOperations];

inline size_t SimSeenSlotOf(const char* pSource) {
  // The high bits of a multiplicative hash: literals sit close together and at any alignment.
  return (size_t)(((uint64_t)(uintptr_t)pSource * 0x9E3779B97F4A7C15ull) >> 57);
}
static_assert(kSimSeenOperations == 1u << (64 - 57), "the hash gives a slot of the table");

inline const char* SimOperationName(const char* pOperation) {
  const SimSeenOperation& slot = t_simSeenOperations[SimSeenSlotOf(pOperation)];
  if (slot.pSource == pOperation && strcmp(slot.pName, pOperation) == 0) return slot.pName;
  return SimInternOperation(pOperation);
}
