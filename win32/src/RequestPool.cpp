#include "RequestPool.h"

#include <mutex>
#include <new>
#include <vector>

namespace kw {

namespace {

// More than a process has under way; beyond that, what comes back is freed.
constexpr size_t kKeptFree = 1024;

template <class T>
struct FreeList {
  LayerLock lock;
  std::vector<T*> items;
};

// Leaked on purpose, like the layer's other tables: requests may end while statics
// are destroyed.
template <class T>
FreeList<T>& FreeListOf() {
  static auto* list = new FreeList<T>;
  return *list;
}

template <class T>
T* TakeFree() {
  FreeList<T>& list = FreeListOf<T>();
  std::lock_guard guard(list.lock);
  if (list.items.empty()) return nullptr;
  T* item = list.items.back();
  list.items.pop_back();
  return item;
}

// False when the list is full: the caller frees the item.
template <class T>
bool GiveBack(T* item) {
  FreeList<T>& list = FreeListOf<T>();
  std::lock_guard guard(list.lock);
  if (list.items.size() >= kKeptFree) return false;
  if (list.items.capacity() == 0) list.items.reserve(kKeptFree);
  list.items.push_back(item);
  return true;
}

// The shared count's memory: one block of its own size at a time, kept for reuse.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}

  struct Block {
    alignas(T) unsigned char bytes[sizeof(T)];
  };

  T* allocate(size_t n) {
    if (n != 1) return static_cast<T*>(::operator new(n * sizeof(T)));
    if (Block* block = TakeFree<Block>()) return reinterpret_cast<T*>(block);
    return reinterpret_cast<T*>(new Block);
  }
  void deallocate(T* pointer, size_t n) {
    if (n != 1) {
      ::operator delete(pointer);
      return;
    }
    Block* block = reinterpret_cast<Block*>(pointer);
    if (!GiveBack(block)) delete block;
  }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const {
    return true;
  }
};

struct Recycle {
  void operator()(IoRequest* request) const {
    // Everything but the buffer's room goes: the file, the driver, the caller's
    // pointers.
    std::vector<BYTE> room = std::move(request->system);
    room.clear();
    static_cast<IoRequestState&>(*request) = IoRequestState{};
    request->system = std::move(room);
    if (!GiveBack(request)) delete request;
  }
};

}  // namespace

std::shared_ptr<IoRequest> NewIoRequest() {
  IoRequest* request = TakeFree<IoRequest>();
  if (request == nullptr) request = new IoRequest;
  return std::shared_ptr<IoRequest>(request, Recycle{}, BlockAllocator<IoRequest>{});
}

}  // namespace kw
