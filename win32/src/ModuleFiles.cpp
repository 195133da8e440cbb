// The file of a loaded module: GetModuleHandleExA finds the module that contains an
// address (or the program), GetModuleFileNameA tells its full path.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Objects.h"
#include "kwin32/kernel32.h"
#include "kwin32/processes.h"

namespace {

std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The program's own entry of the loader's list of loaded objects; the list runs
// from it through every library.
link_map* FirstLoaded() {
  void* program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (!program) return nullptr;
  link_map* first = nullptr;
  if (dlinfo(program, RTLD_DI_LINKMAP, &first) != 0) first = nullptr;
  dlclose(program);
  return first;
}

// A module handle is the loader's entry of a library (dlopen's handle) or NULL for
// the program; anything else names no module.
link_map* FindLoaded(HMODULE module) {
  for (link_map* entry = FirstLoaded(); entry; entry = entry->l_next)
    if (static_cast<void*>(entry) == static_cast<void*>(module)) return entry;
  return nullptr;
}

bool IsProgram(const link_map* entry) { return !entry->l_name || !*entry->l_name; }

}  // namespace

KWIN32_API BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
  kw::LayerCall layerCall;
  if (!phModule) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phModule = nullptr;
  const DWORD counting = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if ((dwFlags & counting) == counting) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A counted reference would need a FreeLibrary this layer cannot balance.
  if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
    // Only the program itself by name: libraries are found from an address.
    if (lpModuleName) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    *phModule = reinterpret_cast<HMODULE>(FirstLoaded());
    return *phModule ? TRUE : FALSE;
  }
  Dl_info info{};
  link_map* entry = nullptr;
  if (!lpModuleName || dladdr1(lpModuleName, &info, reinterpret_cast<void**>(&entry), RTLD_DL_LINKMAP) == 0 || !entry) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  *phModule = reinterpret_cast<HMODULE>(entry);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KWIN32_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  kw::LayerCall layerCall;
  std::string path;
  if (!hModule) {
    path = ProgramPath();
  } else {
    link_map* entry = FindLoaded(hModule);
    if (!entry) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = IsProgram(entry) ? ProgramPath() : std::string(entry->l_name);
  }
  if (path.empty()) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A path that does not fit is cut to the buffer, zero included.
  if (path.size() >= nSize) {
    memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  memcpy(lpFilename, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return (DWORD)path.size();
}
