// Files on ordinary paths: CreateFileA, ReadFile, WriteFile, SetFilePointer,
// MoveFileExA. Device paths go to the simulated drivers.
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
#include "kwin32/fileapi.h"
#include "kwin32/kernel32.h"
#include "Objects.h"

namespace {

struct FileObject : kw::Object {
  explicit FileObject(int descriptor) : kw::Object(kw::Kind::File), fd(descriptor) {}
  ~FileObject() override { close(fd); }
  const int fd;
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

DWORD ErrorOf(int error, bool creating) {
  switch (error) {
    case ENOENT: return creating ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

int OpenMode(DWORD access) {
  const DWORD reading = GENERIC_READ | GENERIC_ALL | 0x0001u;           // FILE_READ_DATA
  const DWORD writing = GENERIC_WRITE | GENERIC_ALL | 0x0002u | 0x0004u;  // FILE_WRITE_DATA, FILE_APPEND_DATA
  bool read = (access & reading) != 0;
  bool write = (access & writing) != 0;
  if (read && write) return O_RDWR;
  if (write) return O_WRONLY;
  return O_RDONLY;
}

// Opens `path` by the creation rule; *existed tells whether the file was there.
int OpenByDisposition(const std::string& path, int mode, DWORD disposition, bool* existed, DWORD* error) {
  const int flags = mode | O_CLOEXEC;
  const mode_t permissions = 0666;
  *existed = false;
  switch (disposition) {
    case CREATE_NEW: {
      int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, permissions);
      if (fd < 0) *error = ErrorOf(errno, true);
      return fd;
    }
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      // Twice at most: a file removed between the two opens is then created anew.
      for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, permissions);
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
          *error = ErrorOf(errno, true);
          return -1;
        }
        fd = open(path.c_str(), flags | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        if (fd >= 0) {
          *existed = true;
          return fd;
        }
        if (errno != ENOENT) {
          *error = ErrorOf(errno, false);
          return -1;
        }
      }
      *error = ERROR_GEN_FAILURE;
      return -1;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING: {
      int fd = open(path.c_str(), flags | (disposition == TRUNCATE_EXISTING ? O_TRUNC : 0));
      if (fd < 0) *error = ErrorOf(errno, false);
      return fd;
    }
    default:
      *error = ERROR_INVALID_PARAMETER;
      return -1;
  }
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
  std::lock_guard<std::mutex> guard(file.appendLock);
  int flags = fcntl(file.fd, F_GETFL);
  fcntl(file.fd, F_SETFL, flags | O_APPEND);
  written = write(file.fd, buffer, size);
  int saved = errno;
  fcntl(file.fd, F_SETFL, flags);
  errno = saved;
  return written;
}

void CompleteOverlapped(LPOVERLAPPED overlapped, DWORD transferred) {
  if (overlapped == nullptr) return;
  overlapped->Internal = 0;
  overlapped->InternalHigh = transferred;
  if (overlapped->hEvent != NULL) SetEvent(overlapped->hEvent);
}

}  // namespace

KWIN32_API HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE) {
  if (lpFileName == nullptr || lpFileName[0] == '\0') {
    SetLastError(lpFileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (IsDevicePath(lpFileName))
    return kw::OpenDevicePath(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                              dwFlagsAndAttributes);
  if (kw::ConsumeFault("CreateFileA")) return INVALID_HANDLE_VALUE;
  // Sharing is not enforced: every handle may read, write and delete alongside others.
  bool existed = false;
  DWORD error = ERROR_GEN_FAILURE;
  int fd = OpenByDisposition(LocalPath(lpFileName), OpenMode(dwDesiredAccess), dwCreationDisposition, &existed,
                             &error);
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
  HANDLE handle = kw::InsertObject(std::make_shared<FileObject>(fd));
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
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpBuffer == nullptr && nNumberOfBytesToWrite != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kw::ConsumeFault("WriteFile")) return FALSE;
  ssize_t written;
  if (lpOverlapped == nullptr) {
    written = write(file->fd, lpBuffer, nNumberOfBytesToWrite);
  } else if (IsEndOfFileOffset(lpOverlapped)) {
    written = AppendWrite(*file, lpBuffer, nNumberOfBytesToWrite);
  } else {
    written = pwrite(file->fd, lpBuffer, nNumberOfBytesToWrite, OffsetOf(lpOverlapped));
    if (written >= 0) lseek(file->fd, OffsetOf(lpOverlapped) + written, SEEK_SET);
  }
  if (written < 0) {
    SetLastError(errno == ENOSPC ? ERROR_GEN_FAILURE : ErrorOf(errno, false));
    return FALSE;
  }
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = (DWORD)written;
  CompleteOverlapped(lpOverlapped, (DWORD)written);
  SetLastError(NO_ERROR);
  return TRUE;
}

KWIN32_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  std::shared_ptr<FileObject> file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpBuffer == nullptr && nNumberOfBytesToRead != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kw::ConsumeFault("ReadFile")) return FALSE;
  ssize_t got;
  if (lpOverlapped == nullptr) {
    got = read(file->fd, lpBuffer, nNumberOfBytesToRead);
  } else {
    got = pread(file->fd, lpBuffer, nNumberOfBytesToRead, OffsetOf(lpOverlapped));
    if (got >= 0) lseek(file->fd, OffsetOf(lpOverlapped) + got, SEEK_SET);
  }
  if (got < 0) {
    SetLastError(ErrorOf(errno, false));
    return FALSE;
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = (DWORD)got;
  CompleteOverlapped(lpOverlapped, (DWORD)got);
  SetLastError(NO_ERROR);
  return TRUE;
}

KWIN32_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod) {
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
    SetLastError(errno == EINVAL ? 131u : ErrorOf(errno, false));  // ERROR_NEGATIVE_SEEK
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = (LONG)((uint64_t)position >> 32);
  SetLastError(NO_ERROR);
  return (DWORD)(uint64_t)position;
}

KWIN32_API BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (kw::ConsumeFault("MoveFileExA")) return FALSE;
  std::string from = LocalPath(lpExistingFileName);
  std::string to = LocalPath(lpNewFileName);
  struct stat status;
  if (stat(from.c_str(), &status) != 0) {
    SetLastError(ErrorOf(errno, false));
    return FALSE;
  }
  if ((dwFlags & MOVEFILE_REPLACE_EXISTING) == 0) {
    // Without replacing, an existing target stays untouched.
    if (link(from.c_str(), to.c_str()) != 0) {
      SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorOf(errno, true));
      return FALSE;
    }
    unlink(from.c_str());
  } else if (rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(ErrorOf(errno, true));
    return FALSE;
  }
  SetLastError(NO_ERROR);
  return TRUE;
}
