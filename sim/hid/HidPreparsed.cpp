/*
 * Keeps each parsed Collection in a process-wide map keyed by its own address, which is also the
 * handle given out. Lookups and frees search the map under one lock and never dereference the
 * caller's pointer, so an unknown one is simply not found. A change counter moves with each
 * insertion and removal.
 */
#include "HidPreparsed.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace simhid {

namespace {

struct Registry {
  std::mutex lock;
  std::unordered_map<const void*, std::unique_ptr<Collection>> live;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every static destructor that may free
  return *registry;
}

std::atomic<uint64_t> g_changes{0};

}  // namespace

void* CreatePreparsedData(const uint8_t* pDescriptor, size_t size) {
  auto collection = std::make_unique<Collection>();
  if (!ParseDescriptor(pDescriptor, size, collection.get(), nullptr)) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  void* handle = collection.get();
  registry.live.emplace(handle, std::move(collection));
  g_changes.fetch_add(1, std::memory_order_release);
  return handle;
}

bool FreePreparsedData(void* pPreparsedData) {
  // Declared before the guard, so it is destroyed after the lock is released and the collection is
  // freed outside it.
  std::unique_ptr<Collection> gone;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.live.find(pPreparsedData);
  if (it == registry.live.end()) return false;
  gone = std::move(it->second);
  registry.live.erase(it);
  g_changes.fetch_add(1, std::memory_order_release);
  return true;
}

const Collection* PreparsedCollection(const void* pPreparsedData) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.live.find(pPreparsedData);
  // The lock covers only the lookup; the returned pointer dangles once the object is freed.
  return it == registry.live.end() ? nullptr : it->second.get();
}

uint64_t PreparsedDataChanges() { return g_changes.load(std::memory_order_acquire); }

size_t LivePreparsedDataCount() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.live.size();
}

}  // namespace simhid
