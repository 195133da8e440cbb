// Libraries: "X", "X.dll" and "X.so" all name X.so, looked for beside the running
// executable, then in each folder of KWIN32_LIBRARY_PATH, then as given.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kwin32/kernel32.h"
#include "Objects.h"

namespace {

typedef BOOL(WINAPI* DllEntry)(HINSTANCE, DWORD, LPVOID);

// A library's entry point is module code, called out of the layer.
BOOL CallEntry(DllEntry entry, HMODULE module, DWORD reason) {
  kw::CallOut out;
  return entry(module, reason, nullptr);
}

struct Loaded {
  int loads = 0;
  DllEntry entry = nullptr;
};

// Keyed by the dlopen handle, which is also the module handle. The lock is held
// across DllMain so that one library is never attached twice at once.
struct Libraries {
  std::recursive_mutex lock;
  std::map<void*, Loaded> loaded;
};

Libraries& TheLibraries() {
  static Libraries* libraries = new Libraries;
  return *libraries;
}

bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::char_traits<char>::length(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text[text.size() - n + i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}

std::string ExecutableDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string text(path, size_t(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::vector<std::string> Candidates(const char* requested) {
  std::string name(requested);
  for (char& c : name)
    if (c == '\\') c = '/';
  std::string file = name;
  if (EndsWithNoCase(file, ".dll"))
    file = file.substr(0, file.size() - 4) + ".so";
  else if (!EndsWithNoCase(file, ".so"))
    file += ".so";

  std::vector<std::string> candidates;
  if (file.find('/') == std::string::npos) {
    std::string exeDir = ExecutableDirectory();
    if (!exeDir.empty()) candidates.push_back(exeDir + "/" + file);
    if (const char* path = std::getenv("KWIN32_LIBRARY_PATH")) {
      std::string folders(path);
      size_t start = 0;
      while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        if (end > start) candidates.push_back(folders.substr(start, end - start) + "/" + file);
        start = end + 1;
      }
    }
    // As given: relative to the working folder, not through the system search.
    candidates.push_back("./" + file);
  } else {
    candidates.push_back(file);
  }
  return candidates;
}

}  // namespace

KWIN32_API HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("LoadLibraryA")) return nullptr;
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* library = nullptr;
  bool foundUnloadable = false;
  for (const std::string& candidate : Candidates(lpLibFileName)) {
    if (access(candidate.c_str(), F_OK) != 0) continue;
    library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) break;
    foundUnloadable = true;
  }
  if (!library) {
    SetLastError(foundUnloadable ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Libraries& libraries = TheLibraries();
  std::lock_guard<std::recursive_mutex> guard(libraries.lock);
  Loaded& entry = libraries.loaded[library];
  if (entry.loads > 0) {
    // Already attached: this load only counts.
    ++entry.loads;
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(library);
  }
  entry.entry = reinterpret_cast<DllEntry>(dlsym(library, "DllMain"));
  entry.loads = 1;
  HMODULE module = static_cast<HMODULE>(library);
  if (entry.entry && !CallEntry(entry.entry, module, DLL_PROCESS_ATTACH)) {
    libraries.loaded.erase(library);
    dlclose(library);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return module;
}

KWIN32_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  kw::LayerCall layerCall;
  Libraries& libraries = TheLibraries();
  {
    std::lock_guard<std::recursive_mutex> guard(libraries.lock);
    if (!hModule || libraries.loaded.find(hModule) == libraries.loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // Names only: a value below 0x10000 would be an ordinal, which we do not export.
  if (!lpProcName || reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(hModule, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

KWIN32_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  kw::LayerCall layerCall;
  Libraries& libraries = TheLibraries();
  std::lock_guard<std::recursive_mutex> guard(libraries.lock);
  auto found = hLibModule ? libraries.loaded.find(hLibModule) : libraries.loaded.end();
  if (found == libraries.loaded.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--found->second.loads == 0) {
    DllEntry entry = found->second.entry;
    libraries.loaded.erase(found);
    if (entry) CallEntry(entry, hLibModule, DLL_PROCESS_DETACH);
  }
  // Every dlopen of a load is balanced by one dlclose.
  dlclose(hLibModule);
  return TRUE;
}
