// The process heap. Blocks are remembered so that freeing a block twice, or one
// the heap never gave out, is refused instead of corrupting memory.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "kwin32/kernel32.h"
#include "Objects.h"
#include "kwin32/testing.h"

namespace {

struct ProcessHeap {
  std::mutex lock;
  std::unordered_set<void*> blocks;
  size_t allocations = 0;  // blocks given out since the process began
};

ProcessHeap& TheHeap() {
  static ProcessHeap* heap = new ProcessHeap;
  return *heap;
}

HANDLE HeapHandle() { return static_cast<HANDLE>(&TheHeap()); }

// Larger requests fail as on a real heap rather than reaching the allocator.
constexpr SIZE_T kLargestBlock = SIZE_T(1) << 40;

}  // namespace

KWIN32_API HANDLE WINAPI GetProcessHeap(void) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("GetProcessHeap")) return nullptr;
  return HeapHandle();
}

KWIN32_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("HeapAlloc")) return nullptr;
  if (hHeap != HeapHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dwBytes > kLargestBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A zero-byte request still gives a distinct block.
  SIZE_T size = dwBytes ? dwBytes : 1;
  void* block = (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ProcessHeap& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  heap.blocks.insert(block);
  ++heap.allocations;
  return block;
}

KWIN32_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  kw::LayerCall layerCall;
  (void)dwFlags;
  if (hHeap != HeapHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpMem) return TRUE;
  ProcessHeap& heap = TheHeap();
  {
    std::lock_guard guard(heap.lock);
    if (heap.blocks.erase(lpMem) == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  std::free(lpMem);
  return TRUE;
}

namespace kwin32 {

size_t HeapAllocationCount() {
  ProcessHeap& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  return heap.allocations;
}

size_t HeapLiveBlockCount() {
  ProcessHeap& heap = TheHeap();
  std::lock_guard guard(heap.lock);
  return heap.blocks.size();
}

}  // namespace kwin32
