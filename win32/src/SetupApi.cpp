// Device information sets over the device tree a simulated world installs: a set
// is a snapshot of the interfaces of a class taken when it is made, in the tree's
// stable order.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "Objects.h"
#include "kwin32/extension.h"
#include "kwin32/windows.h"

namespace {

using Member = kwin32::InterfaceEntry;

// Set handles are values of their own (not kernel handles), never reused.
constexpr uintptr_t kInfoSetBase = 0x5E700000;

// Filled once in SetupDiGetClassDevsA and only read after that, so device changes made later don't
// show up in an open set.
struct InfoSet {
  std::vector<Member> members;
};

std::mutex g_lock;
// Keyed by the bare id; the handle a caller holds is kInfoSetBase plus that id.
std::map<uintptr_t, InfoSet> g_sets;
// Guarded by g_lock. Starting at 1 keeps each handle strictly above kInfoSetBase, which the
// lookups rely on: the first set is 0x5E700001.
uintptr_t g_nextSet = 1;
// Null until a source is installed. Atomic because SetupDiGetClassDevsA reads it without holding
// g_lock.
std::atomic<kwin32::InterfaceSource> g_source{nullptr};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Runs `use` on the set under the lock; false (ERROR_INVALID_HANDLE) for an
// unknown set.
template <class F>
bool WithSet(HDEVINFO handle, F use) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  std::lock_guard lock(g_lock);
  auto it = value > kInfoSetBase ? g_sets.find(value - kInfoSetBase) : g_sets.end();
  if (it == g_sets.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return use(it->second);
}

// Finds the entry by the id that SetupDiEnumDeviceInterfaces stored in Reserved. The pointer leads
// into the set's vector, so use it only while g_lock is held.
const Member* MemberOf(const InfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
  for (const Member& m : set.members)
    if (m.id == data->Reserved) return &m;
  return nullptr;
}

}  // namespace

namespace kwin32 {

void SetInterfaceSource(InterfaceSource source) { g_source.store(source, std::memory_order_release); }

size_t OpenDeviceInfoSetCount() {
  std::lock_guard lock(g_lock);
  return g_sets.size();
}

}  // namespace kwin32

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
  (void)hwndParent;
  if (kw::ConsumeFault("SetupDiGetClassDevsA")) return INVALID_HANDLE_VALUE;
  // Only interface sets exist in this world; device setup classes and enumerator
  // filters do not.
  if ((Flags & DIGCF_DEVICEINTERFACE) == 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return INVALID_HANDLE_VALUE;
  }
  bool allClasses = (Flags & DIGCF_ALLCLASSES) != 0;
  if ((ClassGuid == nullptr && !allClasses) || (Enumerator != nullptr && Enumerator[0] != '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  InfoSet set;
  if (kwin32::InterfaceSource source = g_source.load(std::memory_order_acquire))
    set.members = source(allClasses ? nullptr : ClassGuid, (Flags & DIGCF_PRESENT) != 0);
  std::lock_guard lock(g_lock);
  uintptr_t id = g_nextSet++;
  g_sets[id] = std::move(set);
  return reinterpret_cast<HDEVINFO>(kInfoSetBase + id);
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  if (kw::ConsumeFault("SetupDiEnumDeviceInterfaces")) return FALSE;
  return WithSet(DeviceInfoSet, [&](const InfoSet& set) {
    if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return false;
    }
    // Counts matching entries only, restarting on each call. With classes A, B, A and MemberIndex
    // 1 for A, the first entry moves the count to 1, B is skipped, and the third entry is
    // returned.
    DWORD index = 0;
    for (const Member& m : set.members) {
      if (!SameGuid(m.interfaceClass, *InterfaceClassGuid)) continue;
      // Here DeviceInfoData is an input: it narrows the matches to one device node.
      if (DeviceInfoData != nullptr && DeviceInfoData->DevInst != m.node) continue;
      if (index++ != MemberIndex) continue;
      DeviceInterfaceData->InterfaceClassGuid = m.interfaceClass;
      DeviceInterfaceData->Flags = m.present ? SPINT_ACTIVE : SPINT_REMOVED;
      DeviceInterfaceData->Reserved = m.id;
      return true;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return false;
  }) ? TRUE : FALSE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
  if (kw::ConsumeFault("SetupDiGetDeviceInterfaceDetailA")) return FALSE;
  return WithSet(DeviceInfoSet, [&](const InfoSet& set) {
    const Member* m = DeviceInterfaceData != nullptr ? MemberOf(set, DeviceInterfaceData) : nullptr;
    if (m == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    // The fixed part before the path, the path, and its terminating NUL: with the path at offset
    // 4, 20 characters need 25 bytes.
    DWORD required =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + m->path.size() + 1);
    // The size query: a null buffer with size 0 reports the needed size, yet still returns FALSE
    // with ERROR_INSUFFICIENT_BUFFER.
    if (DeviceInterfaceDetailData == nullptr) {
      if (DeviceInterfaceDetailDataSize != 0) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
      }
      if (RequiredSize) *RequiredSize = required;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // cbSize names the record's fixed part, whatever the buffer's length.
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        DeviceInterfaceDetailDataSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) ||
        (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return false;
    }
    if (DeviceInterfaceDetailDataSize < required) {
      if (RequiredSize) *RequiredSize = required;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // Tested after the size checks, so a size query still works for such an entry and only the
    // real fetch fails, leaving the caller's buffers untouched.
    if (m->detailError != 0) {
      SetLastError(m->detailError);
      return false;
    }
    std::memcpy(DeviceInterfaceDetailData->DevicePath, m->path.c_str(), m->path.size() + 1);
    if (RequiredSize) *RequiredSize = required;
    if (DeviceInfoData != nullptr) {
      std::memset(&DeviceInfoData->ClassGuid, 0, sizeof(DeviceInfoData->ClassGuid));
      // The node can be passed back to SetupDiEnumDeviceInterfaces as its device filter.
      DeviceInfoData->DevInst = m->node;
      DeviceInfoData->Reserved = 0;
    }
    return true;
  }) ? TRUE : FALSE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (kw::ConsumeFault("SetupDiDestroyDeviceInfoList")) return FALSE;
  uintptr_t value = reinterpret_cast<uintptr_t>(DeviceInfoSet);
  std::lock_guard lock(g_lock);
  if (value <= kInfoSetBase || g_sets.erase(value - kInfoSetBase) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
