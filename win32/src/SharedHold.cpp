// Holding named shared memory. Two bytes of each file carry open-file-description
// locks (they need no file behind them, so even an empty file has them):
// - kHolders: a read lock of every holder; no other lock there means nobody holds it.
// - kGate: a write lock while one process joins, checks or leaves the file, so that
//   a leaving process never removes a name another one is joining.
// Open-file-description locks belong to the open file, not to a thread, and go
// when it is closed: when the process ends, killed or not.
#include "SharedHold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "SharedNames.h"
#include "kwin32/kernel32.h"

namespace kw {
namespace {

constexpr off_t kHolders = 0;
constexpr off_t kGate = 1;
// A file that is still empty is being made: its creator has not reached the gate
// yet. Waited for this many times a millisecond before it counts as left behind.
constexpr int kCreationWaits = 2000;
constexpr int kAttempts = 4 * kCreationWaits;
constexpr char kShmFolder[] = "/dev/shm";

bool Lock(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void Unlock(int fd, off_t byte) { Lock(fd, byte, F_UNLCK, false); }

// True when another open file holds a lock on the holders' byte.
bool OthersHold(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = kHolders;
  probe.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell: leave it be
  return probe.l_type != F_UNLCK;
}

// True while the name still leads to this open file (not removed or replaced).
bool StillNamed(const std::string& sharedName, int fd) {
  struct stat mine {
  }, named{};
  if (fstat(fd, &mine) != 0) return false;
  int current = shm_open(sharedName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (current < 0) return false;
  bool same = fstat(current, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
  close(current);
  return same;
}

off_t SizeOf(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 ? status.st_size : 0;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
}

enum class Join { Held, Again, Creating, Failed };

// Under the gate, holding the file: decides what it is.
Join JoinLocked(const std::string& sharedName, SharedHold* hold, off_t size, int* emptyWaits, DWORD* error) {
  if (!StillNamed(sharedName, hold->fd)) return Join::Again;
  if (hold->created) {
    // Reserved now, so that touching the memory later can never fault.
    if (posix_fallocate(hold->fd, 0, size) != 0) {
      shm_unlink(sharedName.c_str());
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return Join::Failed;
    }
    return Join::Held;
  }
  if (OthersHold(hold->fd)) return Join::Held;
  // Nobody holds it: its creator is still on its way to the gate, or every holder
  // ended without letting go. Then the name is dead, as its last handle is.
  if (SizeOf(hold->fd) == 0 && ++*emptyWaits < kCreationWaits) return Join::Creating;
  shm_unlink(sharedName.c_str());
  return Join::Again;
}

}  // namespace

bool HoldSharedName(const std::string& sharedName, bool create, off_t size, SharedHold* hold, DWORD* error) {
  static std::once_flag swept;
  std::call_once(swept, RemoveAbandonedNames);
  int emptyWaits = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    hold->created = false;
    hold->fd = -1;
    if (create) {
      hold->fd = shm_open(sharedName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (hold->fd >= 0) {
        hold->created = true;
      } else if (errno != EEXIST) {
        *error = ErrorFromErrno(errno);
        return false;
      }
    }
    if (hold->fd < 0) {
      hold->fd = shm_open(sharedName.c_str(), O_RDWR | O_CLOEXEC, 0600);
      if (hold->fd < 0 && errno == ENOENT && create) continue;  // gone meanwhile: make it
      if (hold->fd < 0) {
        *error = ErrorFromErrno(errno);
        return false;
      }
    }
    if (!Lock(hold->fd, kGate, F_WRLCK, true) || !Lock(hold->fd, kHolders, F_RDLCK, true)) {
      close(hold->fd);
      hold->fd = -1;
      *error = ERROR_GEN_FAILURE;
      return false;
    }
    Join join = JoinLocked(sharedName, hold, size, &emptyWaits, error);
    Unlock(hold->fd, kGate);
    if (join == Join::Held) return true;
    close(hold->fd);
    hold->fd = -1;
    if (join == Join::Failed) return false;
    // Outside the gate, which the creator needs to go on.
    if (join == Join::Creating) usleep(1000);
  }
  *error = ERROR_GEN_FAILURE;
  return false;
}

void ReleaseSharedName(const std::string& sharedName, SharedHold* hold) {
  if (hold->fd < 0) return;
  // The write lock on the holders' byte is had only when no other file holds it.
  if (Lock(hold->fd, kGate, F_WRLCK, true) && Lock(hold->fd, kHolders, F_WRLCK, false) &&
      StillNamed(sharedName, hold->fd))
    shm_unlink(sharedName.c_str());
  close(hold->fd);
  hold->fd = -1;
}

int OpenForMapping(const SharedHold& hold) {
  char path[40];
  snprintf(path, sizeof path, "/proc/self/fd/%d", hold.fd);
  return open(path, O_RDWR | O_CLOEXEC);
}

bool SharedNameHeld(const std::string& sharedName) {
  int fd = shm_open(sharedName.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return errno == EACCES;
  // An empty file is one being made.
  bool held = OthersHold(fd) || SizeOf(fd) == 0;
  close(fd);
  return held;
}

void RemoveAbandonedNames() {
  std::string prefix = SessionNamePrefix().substr(1);
  DIR* folder = opendir(kShmFolder);
  if (folder == nullptr) return;
  while (dirent* entry = readdir(folder)) {
    if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
    std::string sharedName = std::string("/") + entry->d_name;
    int fd = shm_open(sharedName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) continue;
    // An empty file is one whose creator has not reached the gate yet.
    if (Lock(fd, kGate, F_WRLCK, true) && SizeOf(fd) > 0 && !OthersHold(fd) && StillNamed(sharedName, fd))
      shm_unlink(sharedName.c_str());
    close(fd);
  }
  closedir(folder);
}

}  // namespace kw
