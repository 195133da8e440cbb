// advapi32 registry calls over the layer's registry store.
#include <cstring>
#include <memory>
#include <string>

#include "kwin32/advapi32.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing_diag.h"
#include "Objects.h"
#include "RegistryStore.h"

namespace {

// Turns registry calls made with handles into calls on a store addressed by path strings. A key
// handle stands for a path fixed when it is opened, so no registry data lives here and a handle
// stays valid when the store changes under it. Open, create and value calls first get the path
// through KeyOf, then join a subkey or name a value and ask the store. Errors come back as the
// return value.
struct RegistryKey : kw::Object {
  explicit RegistryKey(std::string p) : kw::Object(kw::Kind::Registry), path(std::move(p)) {}
  const std::string path;
};

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The predefined roots are consecutive numbers rather than entries of the handle table, so a range
// test tells them apart: HKEY_CURRENT_USER, 0x80000001, lies between HKEY_CLASSES_ROOT and
// HKEY_USERS.
bool IsPredefined(HKEY hKey) {
  ULONG_PTR value = (ULONG_PTR)hKey;
  return value >= (ULONG_PTR)HKEY_CLASSES_ROOT && value <= (ULONG_PTR)HKEY_USERS;
}

// The store path of an open or predefined key; false for anything else.
bool KeyOf(HKEY hKey, std::string* path) {
  if (IsPredefined(hKey)) {
    *path = kw::registry::KeyPath((ULONG)(ULONG_PTR)hKey, std::string());
    return true;
  }
  std::shared_ptr<RegistryKey> key = kw::LookupAs<RegistryKey>((HANDLE)hKey, kw::Kind::Registry);
  if (!key) return false;
  *path = key->path;
  return true;
}

// On failure *phkResult keeps the NULL that both callers stored beforehand.
LSTATUS OpenResult(const std::string& path, PHKEY phkResult) {
  HANDLE handle = kw::InsertObject(std::make_shared<RegistryKey>(path));
  if (handle == NULL) return ERROR_NOT_ENOUGH_MEMORY;
  *phkResult = (HKEY)handle;
  return ERROR_SUCCESS;
}

}  // namespace

KWIN32_API LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
  kw::LayerCall layerCall;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = NULL;
  // A consumed fault leaves its code as the last error, which becomes the return value.
  if (kw::ConsumeFault("RegOpenKeyExA")) return (LSTATUS)GetLastError();
  std::string parent;
  if (!KeyOf(hKey, &parent)) return ERROR_INVALID_HANDLE;
  // A null or empty subkey leaves the parent's path, so this opens another handle on the same key.
  std::string path = kw::registry::JoinPath(parent, lpSubKey);
  if (!kw::registry::KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  return OpenResult(path, phkResult);
}

KWIN32_API LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                                          LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  kw::LayerCall layerCall;
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  *phkResult = NULL;
  if (kw::ConsumeFault("RegCreateKeyExA")) return (LSTATUS)GetLastError();
  std::string parent;
  if (!KeyOf(hKey, &parent)) return ERROR_INVALID_HANDLE;
  std::string path = kw::registry::JoinPath(parent, lpSubKey);
  // Asked before CreateKey, since afterwards the key exists either way and the disposition could
  // not be told.
  bool existed = kw::registry::KeyExists(path);
  if (!existed) kw::registry::CreateKey(path);
  if (lpdwDisposition != nullptr) *lpdwDisposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return OpenResult(path, phkResult);
}

KWIN32_API LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData) {
  kw::LayerCall layerCall;
  if (lpReserved != nullptr || (lpData != nullptr && lpcbData == nullptr)) return ERROR_INVALID_PARAMETER;
  if (kw::ConsumeFault("RegQueryValueExA")) return (LSTATUS)GetLastError();
  std::string path;
  if (!KeyOf(hKey, &path)) return ERROR_INVALID_HANDLE;
  std::optional<kw::registry::Value> value =
      kw::registry::GetValue(path, lpValueName != nullptr ? lpValueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
  // A text stored without its terminating zero gets one on the way out, so a
  // caller's buffer always holds a complete string; every size counts it. A text
  // stored with no byte at all goes out as it is: no byte, the buffer untouched.
  const DWORD stored = (DWORD)value->data.size();
  const bool addsZero = IsText(value->type) && stored != 0 && value->data[stored - 1] != 0;
  const DWORD size = stored + (addsZero ? 1 : 0);
  if (lpType != nullptr) *lpType = value->type;
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = size;
    return ERROR_SUCCESS;
  }
  DWORD room = *lpcbData;
  *lpcbData = size;
  if (room < size) return ERROR_MORE_DATA;
  if (stored != 0) memcpy(lpData, value->data.data(), stored);
  if (addsZero) lpData[stored] = 0;
  return ERROR_SUCCESS;
}

KWIN32_API LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                         DWORD cbData) {
  kw::LayerCall layerCall;
  if (lpData == nullptr && cbData != 0) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (!KeyOf(hKey, &path)) return ERROR_INVALID_HANDLE;
  kw::registry::Value value;
  value.type = dwType;
  if (cbData != 0) value.data.assign(lpData, lpData + cbData);
  kw::registry::SetValue(path, lpValueName != nullptr ? lpValueName : "", value);
  return ERROR_SUCCESS;
}

KWIN32_API LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  kw::LayerCall layerCall;
  std::string path;
  if (!KeyOf(hKey, &path)) return ERROR_INVALID_HANDLE;
  return kw::registry::DeleteValue(path, lpValueName != nullptr ? lpValueName : "") ? ERROR_SUCCESS
                                                                                     : ERROR_FILE_NOT_FOUND;
}

KWIN32_API LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  kw::LayerCall layerCall;
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  // Another kind of handle is refused here, before CloseHandle could close it.
  if (!kw::LookupAs<RegistryKey>((HANDLE)hKey, kw::Kind::Registry)) return ERROR_INVALID_HANDLE;
  return CloseHandle((HANDLE)hKey) ? ERROR_SUCCESS : (LSTATUS)GetLastError();
}

namespace kwin32 {
// With a registry file set, this rewrites the file as empty. Handles still open keep their paths.
void RegistryClear() { kw::registry::Clear(); }
}  // namespace kwin32
