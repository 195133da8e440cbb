// The device-change broadcasts that reach the windows registered with the layer.
// Each broadcast goes to the registered window with SendMessageTimeoutA, so the
// window's own thread runs the procedure; a thread that does not pump messages
// makes the delivery time out instead of hanging the world.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "PnpWorld.h"
#include "kwin32/extension.h"
#include "kwin32/windows.h"

namespace simpnp {

namespace {

constexpr DWORD kDefaultLimitRealMs = 20000;

using kwin32::NotifyRecipient;

std::mutex g_lock;
std::map<HANDLE, InterfaceId> g_boundHandles;
std::atomic<DWORD> g_limitRealMs{0};
std::atomic<int> g_nameCase{static_cast<int>(NameCase::AsEnumerated)};

// SendMessageTimeoutA scales its limit by the layer's time scale; the world's
// limit is meant in real time, so it is unscaled here.
UINT LayerLimit() {
  double realMs = g_limitRealMs.load(std::memory_order_relaxed);
  if (realMs == 0) realMs = kDefaultLimitRealMs;
  double scale = kwin32::TimeScale();
  double limit = scale > 0 ? realMs / scale : realMs;
  return limit >= 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<UINT>(limit);
}

using Record = std::vector<unsigned char>;

// Records of broadcasts that a window did not answer in time. Its thread may
// still take the message from its queue later, so the record must outlive the
// broadcast; these stay until the process ends.
std::mutex g_unansweredLock;
std::vector<std::unique_ptr<Record>> g_unanswered;

void Deliver(HWND window, WPARAM event, std::unique_ptr<Record> record, Delivery* d) {
  ++d->sent;
  DWORD_PTR result = 0;
  LPARAM data = record ? reinterpret_cast<LPARAM>(record->data()) : 0;
  SetLastError(0);
  if (SendMessageTimeoutA(window, WM_DEVICECHANGE, event, data, SMTO_NORMAL, LayerLimit(), &result) != 0) {
    ++d->answered;
    if (static_cast<DWORD>(result) == static_cast<DWORD>(BROADCAST_QUERY_DENY)) ++d->denied;
  } else if (GetLastError() == ERROR_TIMEOUT) {
    ++d->timedOut;
    // Said out loud: a host whose window thread does not pump loses every device change.
    fprintf(stderr, "simpnp: WM_DEVICECHANGE 0x%04X to window %p not answered in time (its thread does not pump)\n",
            static_cast<unsigned>(event), static_cast<void*>(window));
    if (record) {
      std::lock_guard<std::mutex> lock(g_unansweredLock);
      g_unanswered.push_back(std::move(record));
    }
  } else {
    ++d->gone;
  }
}

void Add(Delivery* sum, const Delivery& d) {
  sum->sent += d.sent;
  sum->answered += d.answered;
  sum->timedOut += d.timedOut;
  sum->gone += d.gone;
  sum->denied += d.denied;
}

std::vector<HANDLE> HandlesBoundTo(InterfaceId id) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<HANDLE> found;
  for (const auto& [handle, bound] : g_boundHandles)
    if (bound == id) found.push_back(handle);
  return found;
}

std::string SpelledForBroadcast(std::string path) {
  NameCase nameCase = static_cast<NameCase>(g_nameCase.load(std::memory_order_relaxed));
  if (nameCase == NameCase::AsEnumerated) return path;
  for (char& c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(nameCase == NameCase::Upper ? std::toupper(u) : std::tolower(u));
  }
  return path;
}

// Interface broadcast plus the broadcast to every handle bound to the interface.
Delivery BroadcastRemovalStep(InterfaceId id, DWORD event) {
  Delivery sum = BroadcastInterface(id, event);
  for (HANDLE handle : HandlesBoundTo(id)) Add(&sum, BroadcastHandle(handle, event));
  return sum;
}

}  // namespace

void SetBroadcastNameCase(NameCase nameCase) {
  g_nameCase.store(static_cast<int>(nameCase), std::memory_order_relaxed);
}

void SetBroadcastLimitMs(DWORD realMs) { g_limitRealMs.store(realMs, std::memory_order_relaxed); }

namespace {

Delivery BroadcastInterfaceRecord(const GUID& interfaceClass, const std::string& path, DWORD event) {
  Delivery d;
  size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
  size = std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
  for (const NotifyRecipient& r : kwin32::InterfaceNotifyRecipients(interfaceClass)) {
    // A fresh record per window: one procedure that scribbles on it cannot
    // mislead the next.
    auto record = std::make_unique<Record>(size, 0);
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(record->data());
    b->dbcc_size = static_cast<DWORD>(size);
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b->dbcc_classguid = interfaceClass;
    std::memcpy(b->dbcc_name, path.c_str(), path.size() + 1);
    Deliver(r.window, event, std::move(record), &d);
  }
  return d;
}

}  // namespace

Delivery BroadcastInterface(InterfaceId id, DWORD event) {
  GUID interfaceClass{};
  std::string path;
  {
    detail::World& w = detail::TheWorld();
    std::lock_guard<std::mutex> lock(w.lock);
    auto it = w.interfaces.find(id);
    if (it == w.interfaces.end()) return {};
    interfaceClass = it->second.interfaceClass;
    path = SpelledForBroadcast(it->second.path);
  }
  return BroadcastInterfaceRecord(interfaceClass, path, event);
}

Delivery BroadcastInterfaceName(const GUID& interfaceClass, const std::string& path, DWORD event) {
  return BroadcastInterfaceRecord(interfaceClass, path, event);
}

Delivery BroadcastHandle(HANDLE handle, DWORD event) {
  Delivery d;
  for (const NotifyRecipient& r : kwin32::HandleNotifyRecipients(handle)) {
    auto record = std::make_unique<Record>(sizeof(DEV_BROADCAST_HANDLE), 0);
    auto* b = reinterpret_cast<DEV_BROADCAST_HANDLE*>(record->data());
    b->dbch_size = sizeof(DEV_BROADCAST_HANDLE);
    b->dbch_devicetype = DBT_DEVTYP_HANDLE;
    b->dbch_handle = handle;
    b->dbch_hdevnotify = r.notify;
    Deliver(r.window, event, std::move(record), &d);
  }
  return d;
}

Delivery BroadcastConfigChanged() {
  Delivery d;
  for (HWND window : kwin32::TopLevelWindows()) Deliver(window, DBT_CONFIGCHANGED, nullptr, &d);
  return d;
}

void BindHandle(InterfaceId id, HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_boundHandles[handle] = id;
}

void UnbindHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_boundHandles.erase(handle);
}

Delivery Arrive(InterfaceId id) {
  SetInterfacePresent(id, true);
  if (!InterfacePresent(id)) return {};
  return BroadcastInterface(id, DBT_DEVICEARRIVAL);
}

Delivery Remove(InterfaceId id) {
  Delivery sum = BroadcastRemovalStep(id, DBT_DEVICEQUERYREMOVE);
  if (sum.denied > 0) {
    Add(&sum, BroadcastRemovalStep(id, DBT_DEVICEQUERYREMOVEFAILED));
    return sum;
  }
  Add(&sum, BroadcastRemovalStep(id, DBT_DEVICEREMOVEPENDING));
  SetInterfacePresent(id, false);
  Add(&sum, BroadcastRemovalStep(id, DBT_DEVICEREMOVECOMPLETE));
  return sum;
}

Delivery SurpriseRemove(InterfaceId id) {
  SetInterfacePresent(id, false);
  return BroadcastRemovalStep(id, DBT_DEVICEREMOVECOMPLETE);
}

size_t RegistrationCount() { return kwin32::NotifyRegistrationCount(); }

size_t OpenInfoSetCount() { return kwin32::OpenDeviceInfoSetCount(); }

}  // namespace simpnp
