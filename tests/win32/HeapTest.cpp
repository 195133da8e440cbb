// The process heap.
#include <gtest/gtest.h>

#include <cstring>

#include "LayerTestUtil.h"

// Checks HeapAlloc and HeapFree on the process heap: zeroed blocks, refusal of wrong heaps and
// blocks, and extreme sizes. Failures must come back as return values, and a refused free must
// leave the block allocated.
TEST(Heap, ZeroMemoryFlagGivesZeroedBlocks) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  // The heap may hand out the block just freed, still full of 0xA5, so the later rounds show that
  // the flag really clears it.
  for (int round = 0; round < 4; ++round) {
    auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0xA5, 4096);  // dirty it for the next round
    EXPECT_TRUE(HeapFree(heap, 0, block));
  }
}

TEST(Heap, BadHeapOrBlockIsRefusedNotCorrupted) {
  HANDLE heap = GetProcessHeap();
  HANDLE bogus = reinterpret_cast<HANDLE>(ULONG_PTR(0x1234));
  EXPECT_EQ(HeapAlloc(bogus, 0, 16), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  void* block = HeapAlloc(heap, 0, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(HeapFree(bogus, 0, block));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(HeapFree(heap, 0, block));
  // Twice, or a block the heap never gave: refused.
  EXPECT_FALSE(HeapFree(heap, 0, block));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  int onStack = 0;
  EXPECT_FALSE(HeapFree(heap, 0, &onStack));
  // Null is accepted as nothing to free, unlike the stack address above.
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(Heap, ZeroByteAndHugeRequests) {
  HANDLE heap = GetProcessHeap();
  void* a = HeapAlloc(heap, 0, 0);
  void* b = HeapAlloc(heap, 0, 0);
  ASSERT_NE(a, nullptr);
  // Even empty blocks are distinct, and each has to be freed.
  EXPECT_NE(a, b);
  HeapFree(heap, 0, a);
  HeapFree(heap, 0, b);
  EXPECT_EQ(HeapAlloc(heap, 0, ~SIZE_T(0)), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}
