// Every heap allocation of the process, the module's (through the layer's heap),
// the layer's and the simulator's alike: the program that links this counts the C
// library's allocation calls, which operator new and HeapAlloc end in. The
// program's own definitions take the place of the library's for every shared
// library of the process.
#pragma once
#include <cstdint>
#include <malloc.h>

namespace benchworld {

// Allocations since the start of the process.
uint64_t AllocationCount();

// Bytes the heap has handed out and not yet taken back.
inline uint64_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks are mapped on their own and counted apart.
  return (uint64_t)(info.uordblks + info.hblkhd);
}

// The resident size of the process, in bytes.
uint64_t ResidentBytes();

}  // namespace benchworld
