// Device-change registrations of windows (RegisterDeviceNotificationA). The layer
// keeps them; a simulated world reads them to broadcast its arrivals and removals
// (kwin32/extension.h).
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Objects.h"
#include "kwin32/extension.h"
#include "kwin32/windows.h"

namespace {

// Notify handles are values of their own (not kernel handles), never reused.
constexpr uintptr_t kNotifyHandleBase = 0x00DE0000;

// forHandle picks the fields that count: when true only handle is matched, otherwise allClasses or
// interfaceClass. The window is the recipient in both cases.
struct Registration {
  HWND window = nullptr;
  bool forHandle = false;
  bool allClasses = false;
  GUID interfaceClass{};
  HANDLE handle = nullptr;
};

// Guards the map and the id counter below. It is not recursive, and registration finishes its
// window and handle checks before taking it.
std::mutex g_lock;
std::map<uintptr_t, Registration> g_registrations;
// Starting at 1 keeps the base value itself from being a handle: the first one given out is
// 0x00DE0001.
uintptr_t g_nextRegistration = 1;

HDEVNOTIFY NotifyHandleOf(uintptr_t id) { return reinterpret_cast<HDEVNOTIFY>(kNotifyHandleBase + id); }

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

template <class Wanted>
std::vector<kwin32::NotifyRecipient> RecipientsWhere(Wanted wanted) {
  std::lock_guard lock(g_lock);
  std::vector<kwin32::NotifyRecipient> found;
  for (const auto& [id, r] : g_registrations)
    if (wanted(r)) found.push_back({r.window, NotifyHandleOf(id)});
  return found;
}

}  // namespace

namespace kwin32 {

std::vector<NotifyRecipient> InterfaceNotifyRecipients(const GUID& interfaceClass) {
  return RecipientsWhere([&](const Registration& r) {
    return !r.forHandle && (r.allClasses || SameGuid(r.interfaceClass, interfaceClass));
  });
}

std::vector<NotifyRecipient> HandleNotifyRecipients(HANDLE handle) {
  return RecipientsWhere([&](const Registration& r) { return r.forHandle && r.handle == handle; });
}

size_t NotifyRegistrationCount() {
  std::lock_guard lock(g_lock);
  return g_registrations.size();
}

std::vector<HWND> TopLevelWindows() { return kw::TopLevelWindows(); }

}  // namespace kwin32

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
  std::lock_guard lock(g_lock);
  uintptr_t id = g_nextRegistration++;
  g_registrations[id] = r;
  return NotifyHandleOf(id);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  if (kw::ConsumeFault("UnregisterDeviceNotification")) return FALSE;
  uintptr_t value = reinterpret_cast<uintptr_t>(Handle);
  std::lock_guard lock(g_lock);
  if (value <= kNotifyHandleBase || g_registrations.erase(value - kNotifyHandleBase) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
