/*
 * Answers the requests of simulated keyboard filter drivers and matches key reports with the reads
 * waiting for them. AddKeyboardFilter makes a filter and its driver, whose handlers lead to
 * OnRequest and OnCancel. Reports come in through PushKeyReport and reads through OnRequest;
 * either may come first, so both are queued and DeliverQueued pairs them once notifications are
 * on. The F-Lock state is shared by the test setter, the vendor request and the command block.
 * ResetKeyboardFilters ends it all, and filter pointers handed out earlier must not be used after
 * it.
 */
#include "SimKeyboardFilter.h"

#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "SimFifo.h"
#include "kwin32/lock.h"
#include "kwin32/windows.h"

namespace simpnp {

namespace {

constexpr size_t kPathPrefixLength = 7;
constexpr char kFilterPrefix[] = "\\\\.\\QUSBKBD";
constexpr size_t kProductIdSize = 4;
// Offsets into the 24-byte command block: the request number is read as 16 bits, the value is
// written as one byte.
constexpr size_t kRequestOffset = 2;
constexpr size_t kValueOffset = 6;
constexpr uint8_t kVendorRequestType = 0x40;
constexpr uint8_t kVendorRequest = 0x02;
constexpr uint16_t kVendorValue = 0x001A;
// The address follows the eight bytes of the setup packet and fills the rest of the 16-byte vendor
// buffer.
constexpr size_t kAddressOffset = 8;

// Little-endian: bytes 1A 00 give 0x001A. The caller must have checked that at + 1 lies inside the
// buffer.
uint16_t Le16(const std::vector<BYTE>& b, size_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }

uint64_t Le64(const std::vector<BYTE>& b, size_t at) {
  uint64_t value = 0;
  // The cast comes before the shift because a BYTE would be promoted to int, where a shift by 32
  // or more is undefined.
  for (size_t i = 0; i < 8; ++i) value |= (uint64_t)b[at + i] << (8 * i);
  return value;
}

}  // namespace

// The lock guards the fields below it. Requests are written and completed only after it is
// released, so the driver's completion work does not run under it.
struct KeyboardFilter {
  simdrv::Driver* driver = nullptr;
  kwin32::Lock lock;  // taken three times a key report
  uint32_t productId = 0;
  uint8_t fLock = 0;
  bool notificationsOn = false;
  // Queues that keep their room: a report and a read each allocate nothing.
  simcommon::Fifo<KeyReport> queued;
  // May still hold reads completed elsewhere; TakeRead discards them when it reaches them.
  simcommon::Fifo<simdrv::Request> reads;
  // Reports pushed while notifications were off. They stay here and are not delivered when
  // notifications come back on.
  std::vector<KeyReport> dropped;
  std::vector<VendorRequest> vendorRequests;

  // A read taken from the list here is completed outside the lock; one that a
  // removal or a cancel completed meanwhile is passed over.
  bool TakeRead(simdrv::Request* pRead) {
    // The caller holds the lock. The read leaves the list for good, so the caller must complete
    // it.
    while (!reads.empty()) {
      simdrv::Request read = reads.front();
      reads.pop_front();
      if (!simdrv::RequestPending(read)) continue;
      *pRead = read;
      return true;
    }
    return false;
  }

  static void Deliver(const simdrv::Request& read, const KeyReport& report) {
    // The answer goes in before the completion, since a write to a completed request is refused.
    simdrv::WriteAnswerBytes(read, report.data(), (DWORD)report.size());
    simdrv::CompleteRequest(read, ERROR_SUCCESS, SIM_KBDFLT_KEY_REPORT_SIZE);
  }

  void DeliverQueued() {
    for (;;) {
      simdrv::Request read;
      KeyReport report;
      {
        std::lock_guard guard(lock);
        // TakeRead comes last because it removes a read: were it tried with no report queued, that
        // read would be lost and never completed. Read and report leave their queues under one
        // lock, so two threads cannot take the same one.
        if (!notificationsOn || queued.empty() || !TakeRead(&read)) return;
        report = queued.front();
        queued.pop_front();
      }
      Deliver(read, report);
    }
  }

  void OnRequest(const simdrv::Request& request) {
    DWORD code = simdrv::RequestCode(request);
    // The reads, one per key report, need only the buffer's size.
    if (code == SIM_KBDFLT_IOCTL_READ && simdrv::RequestInputSize(request) == SIM_KBDFLT_KEY_REPORT_SIZE)
      return Read(request);
    std::vector<BYTE> buffer = simdrv::RequestInput(request);
    switch (code) {
      case SIM_KBDFLT_IOCTL_PRODUCT_ID: return AnswerProductId(request, buffer);
      case SIM_KBDFLT_IOCTL_NOTIFICATIONS: return SwitchNotifications(request, buffer);
      case SIM_KBDFLT_IOCTL_READ:
        if (buffer.size() == SIM_KBDFLT_COMMAND_SIZE) return Command(request, buffer);
        break;
      case SIM_KBDFLT_IOCTL_VENDOR_REQUEST: return Vendor(request, buffer);
      default: break;
    }
    simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
  }

  void AnswerProductId(const simdrv::Request& request, const std::vector<BYTE>& buffer) {
    if (buffer.size() < kProductIdSize || simdrv::RequestOutputSize(request) < kProductIdSize) {
      simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
      return;
    }
    uint32_t id;
    {
      std::lock_guard guard(lock);
      id = productId;
    }
    // Lowest byte first: 0x12345678 is answered as 78 56 34 12.
    simdrv::WriteAnswer(request, {(BYTE)id, (BYTE)(id >> 8), (BYTE)(id >> 16), (BYTE)(id >> 24)});
    simdrv::CompleteRequest(request, ERROR_SUCCESS, kProductIdSize);
  }

  void SwitchNotifications(const simdrv::Request& request, const std::vector<BYTE>& buffer) {
    if (buffer.empty() || buffer[0] > 1) {
      simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
      return;
    }
    {
      std::lock_guard guard(lock);
      // Switching off leaves queued reports and waiting reads where they are; they are paired
      // after the next switch on.
      notificationsOn = buffer[0] == 1;
    }
    simdrv::CompleteRequest(request, ERROR_SUCCESS, 1);
    // Reads may have been waiting beside reports queued earlier, and no other event need come to
    // start their delivery.
    DeliverQueued();
  }

  void Read(const simdrv::Request& request) {
    {
      std::lock_guard guard(lock);
      reads.push_back(request);
    }
    // A report that is already queued completes this read at once; otherwise the read stays
    // pending.
    DeliverQueued();
  }

  // The buffer is a copy because the answer is the caller's own block with just the value byte
  // changed. OnRequest has checked its size, so the fixed offsets are within it.
  void Command(const simdrv::Request& request, std::vector<BYTE> buffer) {
    if (Le16(buffer, kRequestOffset) != SIM_KBDFLT_REQUEST_GET_FLOCK) {
      simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
      return;
    }
    {
      std::lock_guard guard(lock);
      buffer[kValueOffset] = fLock;
    }
    simdrv::WriteAnswer(request, buffer);
    simdrv::CompleteRequest(request, ERROR_SUCCESS, SIM_KBDFLT_COMMAND_SIZE);
  }

  void Vendor(const simdrv::Request& request, const std::vector<BYTE>& buffer) {
    // The size test must stay first: it keeps the fixed-offset reads after it inside the buffer.
    // An accepted packet with wIndex 1 starts 40 02 1A 00 01 00 00 00, followed by a non-zero
    // address.
    bool valid = buffer.size() == SIM_KBDFLT_VENDOR_REQUEST_SIZE && buffer[0] == kVendorRequestType &&
                 buffer[1] == kVendorRequest && Le16(buffer, 2) == kVendorValue && Le16(buffer, 4) <= 1 &&
                 Le16(buffer, 6) == 0 && Le64(buffer, kAddressOffset) != 0;
    if (!valid) {
      simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
      return;
    }
    // The caller waits for the answer, so the buffer at the address is still there.
    uint32_t data;
    memcpy(&data, reinterpret_cast<const void*>((uintptr_t)Le64(buffer, kAddressOffset)), sizeof(data));
    {
      std::lock_guard guard(lock);
      fLock = (uint8_t)Le16(buffer, 4);
      vendorRequests.push_back({Le16(buffer, 4), data});
    }
    simdrv::CompleteRequest(request, ERROR_SUCCESS, SIM_KBDFLT_VENDOR_REQUEST_SIZE);
  }

  void OnCancel(const simdrv::Request& request) {
    bool mine = false;
    {
      std::lock_guard guard(lock);
      for (auto it = reads.begin(); it != reads.end(); ++it) {
        // Copies of a request share the same io, so the pointer identifies it.
        if (it->io != request.io) continue;
        reads.erase(it);
        mine = true;
        break;
      }
    }
    // A read no longer in the list was already taken for delivery, and that path completes it.
    // Completing it here too would be refused and counted as a guard violation.
    if (mine) simdrv::CompleteRequest(request, ERROR_OPERATION_ABORTED, 0);
  }
};

namespace {

struct Filters {
  std::mutex lock;
  std::map<InterfaceId, std::shared_ptr<KeyboardFilter>> byInterface;
};

Filters& TheFilters() {
  // Never deleted, so the map still exists for calls made while static objects are being
  // destroyed.
  static Filters* filters = new Filters;
  return *filters;
}

}  // namespace

KeyReport MakeKeyReport(uint8_t id, uint8_t data0, uint8_t data1, uint8_t data2) {
  return {(uint8_t)SIM_KBDFLT_KEY_REPORT_SIZE, id, data0, data1, data2};
}

std::string KeyboardFilterPath(const std::string& interfacePath) {
  if (interfacePath.size() <= kPathPrefixLength) return std::string();
  std::string path = kFilterPrefix + interfacePath.substr(kPathPrefixLength);
  for (char& c : path) c = (char)std::toupper((unsigned char)c);
  return path;
}

KeyboardFilter* AddKeyboardFilter(InterfaceId filterInterface, uint32_t productId) {
  std::string path = KeyboardFilterPath(InterfacePath(filterInterface));
  if (path.empty()) return nullptr;
  Filters& f = TheFilters();
  std::lock_guard<std::mutex> guard(f.lock);
  std::shared_ptr<KeyboardFilter>& slot = f.byInterface[filterInterface];
  // A later call for the same interface leaves the first product id in place; SetKeyboardProductId
  // changes it. The map lock is held until the slot is filled, so two threads cannot make two
  // drivers.
  if (slot) return slot.get();
  slot = std::make_shared<KeyboardFilter>();
  KeyboardFilter* filter = slot.get();
  filter->productId = productId;
  filter->driver = simdrv::CreateDriver("USB keyboard filter " + path);
  simdrv::AddPath(filter->driver, path);
  // A request already under way when Reset takes the handlers off keeps its filter.
  std::shared_ptr<KeyboardFilter> keep = slot;
  simdrv::SetHandlers(
      filter->driver, [keep](const simdrv::Request& r) { keep->OnRequest(r); },
      [keep](const simdrv::Request& r) { keep->OnCancel(r); });
  return filter;
}

KeyboardFilter* KeyboardFilterOf(InterfaceId filterInterface) {
  Filters& f = TheFilters();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.byInterface.find(filterInterface);
  return it == f.byInterface.end() ? nullptr : it->second.get();
}

simdrv::Driver* KeyboardFilterDriver(KeyboardFilter* filter) { return filter != nullptr ? filter->driver : nullptr; }

bool PushKeyReport(KeyboardFilter* filter, const KeyReport& report) {
  if (filter == nullptr) return false;
  {
    std::lock_guard guard(filter->lock);
    // Tested under the same lock as the push, so a switch-off cannot slip in between. A true
    // result means the report was accepted, not that a read has received it.
    if (!filter->notificationsOn) {
      filter->dropped.push_back(report);
      return false;
    }
    filter->queued.push_back(report);
  }
  filter->DeliverQueued();
  return true;
}

std::vector<KeyReport> DroppedKeyReports(KeyboardFilter* filter) {
  // From here on the accessors need a non-null filter, unlike PushKeyReport and
  // KeyboardFilterDriver. Lists are returned as copies taken under the lock.
  std::lock_guard guard(filter->lock);
  return filter->dropped;
}

size_t QueuedKeyReports(KeyboardFilter* filter) {
  std::lock_guard guard(filter->lock);
  return filter->queued.size();
}

bool KeyNotificationsOn(KeyboardFilter* filter) {
  std::lock_guard guard(filter->lock);
  return filter->notificationsOn;
}

void SetKeyboardFLock(KeyboardFilter* filter, uint8_t state) {
  std::lock_guard guard(filter->lock);
  // Stored as given, not limited to 0 and 1, and not recorded as a vendor request.
  filter->fLock = state;
}

uint8_t KeyboardFLock(KeyboardFilter* filter) {
  std::lock_guard guard(filter->lock);
  return filter->fLock;
}

void SetKeyboardProductId(KeyboardFilter* filter, uint32_t productId) {
  std::lock_guard guard(filter->lock);
  filter->productId = productId;
}

std::vector<VendorRequest> KeyboardVendorRequests(KeyboardFilter* filter) {
  std::lock_guard guard(filter->lock);
  return filter->vendorRequests;
}

namespace detail {

void ResetKeyboardFilters() {
  std::map<InterfaceId, std::shared_ptr<KeyboardFilter>> gone;
  {
    Filters& f = TheFilters();
    std::lock_guard<std::mutex> guard(f.lock);
    // The map is emptied under its lock and the drivers are destroyed after it is released, so
    // their removal work does not hold up other users of the map.
    gone.swap(f.byInterface);
  }
  for (auto& [id, filter] : gone) {
    // Clearing the handlers first drops the references they hold to the filter; it is freed once
    // the map entry and any running handler let go as well.
    simdrv::SetHandlers(filter->driver, nullptr, nullptr);
    simdrv::DestroyDriver(filter->driver);
  }
}

}  // namespace detail

}  // namespace simpnp
