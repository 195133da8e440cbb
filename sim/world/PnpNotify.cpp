// Device-change registrations of windows and the broadcasts that reach them.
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

#include "kwin32/windows.h"
#include "Objects.h"
#include "PnpWorld.h"

namespace simpnp {

namespace {

constexpr DWORD kDefaultLimitRealMs = 20000;
// Notify handles are values of their own (not kernel handles), never reused.
constexpr uintptr_t kNotifyHandleBase = 0x00DE0000;

struct Registration {
  HWND window = nullptr;
  bool forHandle = false;
  bool allClasses = false;
  GUID interfaceClass{};
  HANDLE handle = nullptr;
};

struct Recipient {
  HWND window;
  HDEVNOTIFY notify;
};

std::mutex g_lock;
std::map<uintptr_t, Registration> g_registrations;
std::map<HANDLE, InterfaceId> g_boundHandles;
uintptr_t g_nextRegistration = 1;
std::atomic<DWORD> g_limitRealMs{0};
std::atomic<int> g_nameCase{static_cast<int>(NameCase::AsEnumerated)};

HDEVNOTIFY NotifyHandleOf(uintptr_t id) { return reinterpret_cast<HDEVNOTIFY>(kNotifyHandleBase + id); }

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

std::vector<Recipient> ClassRecipients(const GUID& interfaceClass) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<Recipient> found;
  for (const auto& [id, r] : g_registrations)
    if (!r.forHandle && (r.allClasses || detail::SameGuid(r.interfaceClass, interfaceClass)))
      found.push_back({r.window, NotifyHandleOf(id)});
  return found;
}

std::vector<Recipient> HandleRecipients(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_lock);
  std::vector<Recipient> found;
  for (const auto& [id, r] : g_registrations)
    if (r.forHandle && r.handle == handle) found.push_back({r.window, NotifyHandleOf(id)});
  return found;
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
  Delivery d;
  size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + path.size() + 1;
  size = std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_A));
  for (const Recipient& r : ClassRecipients(interfaceClass)) {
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

Delivery BroadcastHandle(HANDLE handle, DWORD event) {
  Delivery d;
  for (const Recipient& r : HandleRecipients(handle)) {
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
  for (HWND window : kw::TopLevelWindows()) Deliver(window, DBT_CONFIGCHANGED, nullptr, &d);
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

size_t RegistrationCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_registrations.size();
}

}  // namespace simpnp

using simpnp::Registration;

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  if (kw::ConsumeFault("RegisterDeviceNotificationA")) return nullptr;
  // Only window recipients exist here; a service recipient is refused.
  if ((Flags & ~DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != DEVICE_NOTIFY_WINDOW_HANDLE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND window = static_cast<HWND>(hRecipient);
  if (window == nullptr || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
  if (header == nullptr || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Registration r;
  r.window = window;
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
      header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
    r.interfaceClass = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(NotificationFilter)->dbcc_classguid;
    r.allClasses = (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
  } else if (header->dbch_devicetype == DBT_DEVTYP_HANDLE && header->dbch_size >= sizeof(DEV_BROADCAST_HANDLE) &&
             (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) == 0) {
    r.forHandle = true;
    r.handle = static_cast<const DEV_BROADCAST_HANDLE*>(NotificationFilter)->dbch_handle;
    if (r.handle == nullptr || r.handle == INVALID_HANDLE_VALUE || kw::LookupObject(r.handle) == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(simpnp::g_lock);
  uintptr_t id = simpnp::g_nextRegistration++;
  simpnp::g_registrations[id] = r;
  return simpnp::NotifyHandleOf(id);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  if (kw::ConsumeFault("UnregisterDeviceNotification")) return FALSE;
  uintptr_t value = reinterpret_cast<uintptr_t>(Handle);
  std::lock_guard<std::mutex> lock(simpnp::g_lock);
  if (value <= simpnp::kNotifyHandleBase || simpnp::g_registrations.erase(value - simpnp::kNotifyHandleBase) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
