// How the recorder keeps calls: raw values in slots that are reused, so that
// recording a call copies a few words and allocates nothing once the store has
// grown to the calls a run keeps; the text a reader sees is made when it reads.
#pragma once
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
  SimCallRecord& Append();
  void DropFront(size_t dropped);
  void Clear() {
    head = 0;
    count = 0;
  }
};

// One copy of each operation name, for the life of the process.
const char* SimInternOperation(const char* pOperation);
