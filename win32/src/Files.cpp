// Files on ordinary paths: CreateFileA, ReadFile, WriteFile, SetFilePointer,
// MoveFileExA. Device paths go to the simulated drivers. Sharing modes hold
// between every handle on a file (FileSharing.h); a handle does only what its
// access allows; an overlapped handle takes every read and write through an
// OVERLAPPED, and each of them completes before the call returns.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "DeviceOpen.h"
#include "FileSharing.h"
#include "kwin32/fileapi.h"
#include "kwin32/kernel32.h"
#include "Objects.h"

namespace {

// What OVERLAPPED.Internal holds when a file request ends.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;

struct Rights {
  bool read = false;
  bool write = false;
  bool appendOnly = false;  // FILE_APPEND_DATA without FILE_WRITE_DATA
};

Rights RightsOf(DWORD access) {
  Rights rights;
  rights.read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
  bool writeData = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
  rights.write = writeData || (access & FILE_APPEND_DATA) != 0;
  rights.appendOnly = rights.write && !writeData;
  return rights;
}

struct FileObject : kw::Object {
  FileObject(int descriptor, Rights r, bool isOverlapped)
      : kw::Object(kw::Kind::File), fd(descriptor), rights(r), overlapped(isOverlapped) {}
  ~FileObject() override { close(fd); }
  const int fd;
  const Rights rights;
  const bool overlapped;
  std::mutex appendLock;  // for the fallback of an append write
  // A file handle is signalled whenever no I/O runs on it: every call here
  // completes before it returns.
  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD) const override { return true; }
};

bool IsDevicePath(const char* path) {
  return (path[0] == '\\' && path[1] == '\\' && (path[2] == '.' || path[2] == '?') && path[3] == '\\');
}

std::string LocalPath(const char* path) {
  std::string local(path);
  for (char& c : local)
    if (c == '\\') c = '/';
  return local;
}

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsFolder(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

DWORD ErrorOf(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBADF: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

// A missing name in a folder that is there is a missing file; a missing folder on
// the way is a missing path.
DWORD ErrorOfPath(int error, const std::string& path) {
  if (error == ENOENT && !IsFolder(FolderOf(path))) return ERROR_PATH_NOT_FOUND;
  return ErrorOf(error);
}

// The descriptor is opened for reading as well where the system allows it, so
// that it can carry its sharing marks; the handle's own rights are checked here.
int OpenMode(const Rights& rights) { return rights.write ? O_RDWR : O_RDONLY; }

// Opens `path` by the creation rule, without truncating yet (a refused open must
// leave the file as it is); *existed tells whether the file was there.
int OpenByDisposition(const std::string& path, int mode, DWORD disposition, bool* existed, DWORD* error) {
  const int flags = mode | O_CLOEXEC;
  const mode_t permissions = 0666;
  *existed = false;
  int fd = -1;
  switch (disposition) {
    case CREATE_NEW:
      fd = open(path.c_str(), flags | O_CREAT | O_EXCL, permissions);
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Twice at most: a file removed between the two opens is then created anew.
      for (int attempt = 0; attempt < 2; ++attempt) {
        fd = open(path.c_str(), flags | O_CREAT | O_EXCL, permissions);
        if (fd >= 0 || errno != EEXIST) break;
        fd = open(path.c_str(), flags);
        if (fd >= 0) {
          *existed = true;
          break;
        }
        if (errno != ENOENT) break;
      }
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = open(path.c_str(), flags);
      *existed = fd >= 0;
      break;
    default:
      *error = ERROR_INVALID_PARAMETER;
      return -1;
  }
  if (fd < 0) *error = ErrorOfPath(errno, path);
  return fd;
}

// Opens with the mode the rights need; a file that may be written but not read
// by this user is opened write-only.
int OpenFile(const std::string& path, const Rights& rights, DWORD disposition, bool* existed, DWORD* error) {
  int fd = OpenByDisposition(path, OpenMode(rights), disposition, existed, error);
  if (fd < 0 && rights.write && !rights.read && *error == ERROR_ACCESS_DENIED)
    fd = OpenByDisposition(path, O_WRONLY, disposition, existed, error);
  return fd;
}

std::shared_ptr<FileObject> LookupFile(HANDLE hFile) {
  std::shared_ptr<FileObject> file = kw::LookupAs<FileObject>(hFile, kw::Kind::File);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

bool IsEndOfFileOffset(const OVERLAPPED* overlapped) {
  return overlapped->Offset == 0xFFFFFFFFu && overlapped->OffsetHigh == 0xFFFFFFFFu;
}

off_t OffsetOf(const OVERLAPPED* overlapped) {
  return (off_t)(((uint64_t)overlapped->OffsetHigh << 32) | overlapped->Offset);
}

// Appends as one step: the data land at the end of the file as it stands, whatever
// other handles, here or in other processes, write meanwhile.
ssize_t AppendWrite(FileObject& file, const void* buffer, size_t size) {
  struct iovec part = {const_cast<void*>(buffer), size};
  ssize_t written = pwritev2(file.fd, &part, 1, -1, RWF_APPEND);
  if (written >= 0 || (errno != EOPNOTSUPP && errno != EINVAL && errno != ENOSYS)) return written;
  std::lock_guard guard(file.appendLock);
  int flags = fcntl(file.fd, F_GETFL);
  fcntl(file.fd, F_SETFL, flags | O_APPEND);
  written = write(file.fd, buffer, size);
  int saved = errno;
  fcntl(file.fd, F_SETFL, flags);
  errno = saved;
  return written;
}

void CompleteOverlapped(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD transferred) {
  if (overlapped == nullptr) return;
  overlapped->InternalHigh = transferred;
  overlapped->Internal = status;
  if (overlapped->hEvent != NULL) SetEvent(overlapped->hEvent);
}

// What every read and write checks first: the handle, the buffer, the rights,
// and that an overlapped handle got its OVERLAPPED. Null with the last error set.
std::shared_ptr<FileObject> FileForTransfer(HANDLE hFile, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped,
                                            bool writing) {
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return nullptr;
  if ((buffer == nullptr && size != 0) || (file->overlapped && overlapped == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (writing ? !file->rights.write : !file->rights.read) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return file;
}

}  // namespace

KWIN32_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
  kw::LayerCall layerCall;
  if (lpFileName == nullptr || lpFileName[0] == '\0') {
    SetLastError(lpFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDevicePath(lpFileName))
    return kw::OpenDevicePath(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                              dwFlagsAndAttributes);
  if (kw::ConsumeFault("CreateFileA")) return INVALID_HANDLE_VALUE;
  const Rights rights = RightsOf(dwDesiredAccess);
  const std::string path = LocalPath(lpFileName);
  bool existed = false;
  DWORD error = ERROR_GEN_FAILURE;
  kw::OpenShareGuard sharing;
  int fd = OpenFile(path, rights, dwCreationDisposition, &existed, &error);
  if (fd < 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!kw::ClaimFileShare(fd, dwDesiredAccess, dwShareMode)) {
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  const bool truncate = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
  if (truncate && ftruncate(fd, 0) != 0) {
    DWORD truncateError = ErrorOf(errno);
    close(fd);
    SetLastError(truncateError);
    return INVALID_HANDLE_VALUE;
  }
  bool overlapped = (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  HANDLE handle = kw::InsertObject(std::make_shared<FileObject>(fd, rights, overlapped));
  if (handle == NULL) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : NO_ERROR);
  return handle;
}

KWIN32_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  kw::LayerCall layerCall;
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<FileObject> file = FileForTransfer(hFile, lpBuffer, nNumberOfBytesToWrite, lpOverlapped, true);
  if (!file) return FALSE;
  if (kw::ConsumeFault("WriteFile")) return FALSE;
  ssize_t written;
  if (file->rights.appendOnly || (lpOverlapped != nullptr && IsEndOfFileOffset(lpOverlapped))) {
    // A handle that may only append writes at the end, whatever it asks for.
    written = AppendWrite(*file, lpBuffer, nNumberOfBytesToWrite);
  } else if (lpOverlapped == nullptr) {
    written = write(file->fd, lpBuffer, nNumberOfBytesToWrite);
  } else {
    written = pwrite(file->fd, lpBuffer, nNumberOfBytesToWrite, OffsetOf(lpOverlapped));
    // A synchronous handle's position follows the request; an overlapped one has none.
    if (written >= 0 && !file->overlapped) lseek(file->fd, OffsetOf(lpOverlapped) + written, SEEK_SET);
  }
  if (written < 0) {
    SetLastError(errno == ENOSPC ? ERROR_GEN_FAILURE : ErrorOf(errno));
    return FALSE;
  }
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = (DWORD)written;
  CompleteOverlapped(lpOverlapped, kStatusSuccess, (DWORD)written);
  SetLastError(NO_ERROR);
  return TRUE;
}

KWIN32_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  kw::LayerCall layerCall;
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  std::shared_ptr<FileObject> file = FileForTransfer(hFile, lpBuffer, nNumberOfBytesToRead, lpOverlapped, false);
  if (!file) return FALSE;
  if (kw::ConsumeFault("ReadFile")) return FALSE;
  ssize_t got;
  if (lpOverlapped == nullptr) {
    got = read(file->fd, lpBuffer, nNumberOfBytesToRead);
  } else {
    got = pread(file->fd, lpBuffer, nNumberOfBytesToRead, OffsetOf(lpOverlapped));
    if (got >= 0 && !file->overlapped) lseek(file->fd, OffsetOf(lpOverlapped) + got, SEEK_SET);
  }
  if (got < 0) {
    SetLastError(ErrorOf(errno));
    return FALSE;
  }
  // A read through an OVERLAPPED that starts at or past the end reads nothing and
  // says so, on a synchronous handle too; only a read without one ends in success.
  if (lpOverlapped != nullptr && got == 0 && nNumberOfBytesToRead != 0) {
    CompleteOverlapped(lpOverlapped, kStatusEndOfFile, 0);
    SetLastError(ERROR_HANDLE_EOF);
    return FALSE;
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = (DWORD)got;
  CompleteOverlapped(lpOverlapped, kStatusSuccess, (DWORD)got);
  SetLastError(NO_ERROR);
  return TRUE;
}

KWIN32_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod) {
  kw::LayerCall layerCall;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t distance = lpDistanceToMoveHigh != nullptr
                         ? (int64_t)(((uint64_t)(uint32_t)*lpDistanceToMoveHigh << 32) | (uint32_t)lDistanceToMove)
                         : (int64_t)lDistanceToMove;
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
             : dwMoveMethod == FILE_END   ? SEEK_END
                                          : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t position = lseek(file->fd, (off_t)distance, whence);
  if (position < 0) {
    // A position before the start of the file.
    SetLastError(errno == EINVAL ? 131u : ErrorOf(errno));  // ERROR_NEGATIVE_SEEK
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = (LONG)((uint64_t)position >> 32);
  SetLastError(NO_ERROR);
  return (DWORD)(uint64_t)position;
}

KWIN32_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  kw::LayerCall layerCall;
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kw::ConsumeFault("MoveFileExA")) return FALSE;
  std::string from = LocalPath(lpExistingFileName);
  std::string to = LocalPath(lpNewFileName);
  struct stat status;
  if (lstat(from.c_str(), &status) != 0) {
    SetLastError(ErrorOfPath(errno, from));
    return FALSE;
  }
  kw::OpenShareGuard sharing;
  // The source goes from its name: every handle on it must share deleting. A
  // target that would be replaced must not be open at all.
  if (kw::FileHeldAgainstDelete(from.c_str(), false)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
    // Without replacing, an existing target stays untouched.
    if (link(from.c_str(), to.c_str()) != 0) {
      SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOfPath(errno, to));
      return FALSE;
    }
    unlink(from.c_str());
  } else {
    if (kw::FileHeldAgainstDelete(to.c_str(), true)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
      SetLastError(ErrorOfPath(errno, to));
      return FALSE;
    }
  }
  SetLastError(NO_ERROR);
  return TRUE;
}
