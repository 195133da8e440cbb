// Sections backed by memory rather than a file, and their views. An unnamed one
// is private to the process; a named one is a shared-memory object that other
// processes of the session open by the same name. Every view is a separate
// mapping of the same memory, as on Windows.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "ObjectNames.h"
#include "SharedHold.h"
#include "SharedNames.h"

namespace kw {
namespace {

constexpr ULONGLONG kGranularity = 65536;
constexpr ULONGLONG kLargestSection = ULONGLONG(1) << 36;
constexpr off_t kHeaderSize = 4096;
constexpr uint32_t kReadyMagic = 0x4B775365;  // set last by the creator
constexpr int kReadyWaits = 2000;             // a millisecond each

// The first page of a named section: the data follows it.
struct SharedHeader {
  uint32_t magic;
  uint32_t reserved;
  uint64_t size;
};

struct SectionObject : Object {
  SectionObject() : Object(Kind::Mapping) {}
  ~SectionObject() override {
    if (header) munmap(header, kHeaderSize);
    if (fd >= 0) close(fd);
    if (hold.fd >= 0) close(hold.fd);  // never inserted: its hold goes with it
  }
  int fd = -1;
  ULONGLONG size = 0;
  bool readOnly = false;
  off_t dataOffset = 0;
  std::string sharedName;          // empty for an unnamed section
  std::string NameForTests() const override { return sharedName; }
  SharedHeader* header = nullptr;  // named sections only
  SharedHold hold;                 // named sections only; under the sections lock once inserted

  void OnLastHandleClosed() override;
};

struct Sections {
  std::mutex lock;
  std::map<void*, size_t> views;        // base -> length
  // Raw pointers, so an entry must be erased before its object is destroyed.
  std::set<SectionObject*> openNamed;   // named sections with open handles
};

// Allocated and not freed, so that it is still usable in the exit handler and in static
// destructors.
Sections& TheSections() {
  static Sections* sections = new Sections;
  return *sections;
}

// Gives up this process's hold on a named section; the last holder in any process
// takes the name away. Views stay valid: they map the memory, not the name.
void ReleaseNameLocked(SectionObject* section) {
  TheSections().openNamed.erase(section);
  ReleaseSharedName(section->sharedName, &section->hold);
}

void SectionObject::OnLastHandleClosed() {
  std::lock_guard guard(TheSections().lock);
  ReleaseNameLocked(this);
}

// Handles still open at the end of the process are given up too, so that the name
// goes at once rather than when the next process looks at it.
void ReleaseAllAtExit() {
  Sections& sections = TheSections();
  std::lock_guard guard(sections.lock);
  while (!sections.openNamed.empty()) ReleaseNameLocked(*sections.openNamed.begin());
}

SharedHeader* MapHeader(int fd) {
  void* header = mmap(nullptr, kHeaderSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return header == MAP_FAILED ? nullptr : static_cast<SharedHeader*>(header);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_GEN_FAILURE;
  }
}

// Holds the named section, creating it when nobody holds it (unless openOnly).
bool HoldNamed(SectionObject* section, bool openOnly, DWORD* error, bool* existed) {
  *existed = false;
  if (!HoldSharedName(section->sharedName, !openOnly, kHeaderSize + off_t(section->size), &section->hold, error))
    return false;
  section->fd = OpenForMapping(section->hold);
  section->header = section->fd >= 0 ? MapHeader(section->fd) : nullptr;
  if (!section->header) {
    ReleaseSharedName(section->sharedName, &section->hold);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  section->dataOffset = kHeaderSize;
  if (section->hold.created) {
    section->header->size = section->size;
    __atomic_store_n(&section->header->magic, kReadyMagic, __ATOMIC_RELEASE);
    return true;
  }
  // The creator holds it already and sets the magic once it has sized it.
  for (int wait = 0; __atomic_load_n(&section->header->magic, __ATOMIC_ACQUIRE) != kReadyMagic; ++wait) {
    if (wait == kReadyWaits) {
      ReleaseSharedName(section->sharedName, &section->hold);
      *error = ERROR_GEN_FAILURE;
      return false;
    }
    usleep(1000);
  }
  section->size = section->header->size;
  *existed = true;
  return true;
}

bool CreateUnnamed(SectionObject* section, DWORD* error) {
  // Without a name there is no header: dataOffset stays 0 and ReleaseNameLocked has nothing to do.
  int fd = memfd_create("kwin32-section", MFD_CLOEXEC);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return false;
  }
  section->fd = fd;
  if (posix_fallocate(fd, 0, off_t(section->size)) != 0) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  return true;
}

HANDLE InsertSection(const std::shared_ptr<SectionObject>& section) {
  if (section->header) {
    static bool registered = (std::atexit(&ReleaseAllAtExit), true);
    (void)registered;
    std::lock_guard guard(TheSections().lock);
    TheSections().openNamed.insert(section.get());
  }
  return InsertObject(section);
}

}  // namespace
}  // namespace kw

KWIN32_API HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes,
                                            DWORD flProtect, DWORD dwMaximumSizeHigh,
                                            DWORD dwMaximumSizeLow, LPCSTR lpName) {
  kw::LayerCall layerCall;
  (void)lpAttributes;
  if (kw::ConsumeFault("CreateFileMappingA")) return nullptr;
  if (hFile != INVALID_HANDLE_VALUE) {
    // Only memory-backed sections are needed here.
    SetLastError(kw::LookupObject(hFile) ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  DWORD protection = flProtect & 0xFFu;
  ULONGLONG size = (ULONGLONG(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
  if ((protection != PAGE_READWRITE && protection != PAGE_READONLY) || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (size > kw::kLargestSection) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto section = std::make_shared<kw::SectionObject>();
  section->size = size;
  section->readOnly = protection == PAGE_READONLY;
  DWORD error = ERROR_SUCCESS;
  bool existed = false;
  bool ok;
  if (lpName && *lpName) {
    if (kw::NameHeldByOtherKind(lpName, kw::Kind::Mapping)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    section->sharedName = kw::SharedObjectName("section", lpName);
    if (section->sharedName.empty()) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    ok = kw::HoldNamed(section.get(), false, &error, &existed);
  } else {
    ok = kw::CreateUnnamed(section.get(), &error);
  }
  if (!ok) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = kw::InsertSection(section);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

KWIN32_API HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
  kw::LayerCall layerCall;
  (void)bInheritHandle;
  if (kw::ConsumeFault("OpenFileMappingA")) return nullptr;
  if (!lpName || !*lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (kw::NameHeldByOtherKind(lpName, kw::Kind::Mapping)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto section = std::make_shared<kw::SectionObject>();
  section->sharedName = kw::SharedObjectName("section", lpName);
  if (section->sharedName.empty()) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  section->readOnly = (dwDesiredAccess & FILE_MAP_WRITE) == 0;
  DWORD error = ERROR_SUCCESS;
  bool existed = false;
  if (!kw::HoldNamed(section.get(), true, &error, &existed)) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = kw::InsertSection(section);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("MapViewOfFile")) return nullptr;
  auto section = kw::LookupAs<kw::SectionObject>(hFileMappingObject, kw::Kind::Mapping);
  if (!section) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool wantsWrite = (dwDesiredAccess & FILE_MAP_WRITE) != 0;
  if (wantsWrite && section->readOnly) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  ULONGLONG offset = (ULONGLONG(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
  if (offset % kw::kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= section->size || dwNumberOfBytesToMap > section->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : size_t(section->size - offset);
  int protection = wantsWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* base = mmap(nullptr, length, protection, MAP_SHARED, section->fd, section->dataOffset + off_t(offset));
  if (base == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  kw::Sections& sections = kw::TheSections();
  std::lock_guard guard(sections.lock);
  sections.views[base] = length;
  return base;
}

KWIN32_API BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
  kw::LayerCall layerCall;
  kw::Sections& sections = kw::TheSections();
  size_t length = 0;
  {
    std::lock_guard guard(sections.lock);
    auto found = sections.views.find(const_cast<void*>(lpBaseAddress));
    if (found == sections.views.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = found->second;
    sections.views.erase(found);
  }
  munmap(const_cast<void*>(lpBaseAddress), length);
  return TRUE;
}
