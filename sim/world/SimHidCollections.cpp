/*
 * Serves HID report descriptors at the paths of simulated interfaces, with one simulated driver
 * for each interface. SetHidDescriptor creates the driver on first use and installs a handler that
 * holds the descriptor; a request that no script claims then goes through Serve. The map behind
 * TheCollections is shared state guarded by its mutex, and it stays the owner of the drivers until
 * ResetHidCollections destroys them. Driver pointers from HidCollectionDriver are invalid after
 * that.
 */
#include "SimHidCollections.h"

#include <map>
#include <memory>
#include <mutex>

#include "HidClassIoctl.h"
#include "kwin32/windows.h"

namespace simpnp {

namespace {

struct Collection {
  simdrv::Driver* driver = nullptr;
  std::shared_ptr<std::vector<uint8_t>> descriptor;
};

struct Collections {
  std::mutex lock;
  std::map<InterfaceId, Collection> byInterface;
};

Collections& TheCollections() {
  static Collections* collections = new Collections;
  return *collections;
}

// The collection answers its descriptor while its interface is present.
void Serve(InterfaceId id, const std::shared_ptr<std::vector<uint8_t>>& descriptor, const simdrv::Request& request) {
  if (simdrv::RequestCode(request) != SIM_HID_IOCTL_GET_REPORT_DESCRIPTOR) {
    simdrv::CompleteRequest(request, ERROR_NOT_SUPPORTED, 0);
    return;
  }
  if (!InterfacePresent(id)) {
    simdrv::CompleteRequest(request, ERROR_DEVICE_NOT_CONNECTED, 0);
    return;
  }
  // The descriptor goes out whole or not at all: with 60 bytes of descriptor, an output size of 59
  // fails and 60 succeeds.
  if (simdrv::RequestOutputSize(request) < descriptor->size()) {
    simdrv::CompleteRequest(request, ERROR_INSUFFICIENT_BUFFER, 0);
    return;
  }
  simdrv::WriteAnswer(request, *descriptor);
  simdrv::CompleteRequest(request, ERROR_SUCCESS, (DWORD)descriptor->size());
}

}  // namespace

void SetHidDescriptor(InterfaceId id, const std::vector<uint8_t>& descriptor) {
  std::string path = InterfacePath(id);
  if (path.empty()) return;
  auto bytes = std::make_shared<std::vector<uint8_t>>(descriptor);
  Collections& c = TheCollections();
  std::lock_guard<std::mutex> guard(c.lock);
  Collection& entry = c.byInterface[id];
  if (entry.driver == nullptr) {
    entry.driver = simdrv::CreateDriver("HID collection " + path);
    simdrv::AddPath(entry.driver, path);
  }
  entry.descriptor = bytes;
  // A later call swaps only the handler and keeps the driver, so its history and open state
  // survive. The handler shares ownership of the bytes, so a request already running finishes with
  // the descriptor it started with.
  simdrv::SetHandlers(entry.driver, [id, bytes](const simdrv::Request& request) { Serve(id, bytes, request); });
}

void SetHidCollection(InterfaceId id, HidCollectionKind kind) { SetHidDescriptor(id, HidDescriptor(kind)); }

std::vector<uint8_t> HidDescriptorOf(InterfaceId id) {
  Collections& c = TheCollections();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.byInterface.find(id);
  return it == c.byInterface.end() ? std::vector<uint8_t>{} : *it->second.descriptor;
}

void SetHidOpenable(InterfaceId id, bool openable) {
  simdrv::Driver* driver = HidCollectionDriver(id);
  if (driver == nullptr) return;
  if (openable)
    simdrv::Reinsert(driver);
  else
    simdrv::SurpriseRemove(driver);
}

simdrv::Driver* HidCollectionDriver(InterfaceId id) {
  Collections& c = TheCollections();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.byInterface.find(id);
  return it == c.byInterface.end() ? nullptr : it->second.driver;
}

namespace detail {

void ResetHidCollections() {
  std::map<InterfaceId, Collection> gone;
  {
    Collections& c = TheCollections();
    std::lock_guard<std::mutex> guard(c.lock);
    // Emptying the map first lets the drivers be destroyed without the lock, which is not
    // recursive.
    gone.swap(c.byInterface);
  }
  for (auto& [id, entry] : gone) simdrv::DestroyDriver(entry.driver);
}

}  // namespace detail

}  // namespace simpnp
