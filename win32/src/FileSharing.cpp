// Sharing modes as open-file-description locks: one byte each for "reads",
// "writes", "deletes", "refuses readers", "refuses writers", "refuses deleters"
// and "is open". A handle holds a shared lock on each byte that describes it; a
// new open asks whether a byte it conflicts with is held by another handle.
#include "FileSharing.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "kwin32/fileapi.h"

namespace kw {

namespace {

constexpr off_t kMarkBase = 0x7FFF000000000000ll;
enum Mark : off_t { kReads, kWrites, kDeletes, kRefusesReaders, kRefusesWriters, kRefusesDeleters, kIsOpen };


bool Reads(DWORD access) { return (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0; }
bool Writes(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0; }
bool Deletes(DWORD access) { return (access & (GENERIC_ALL | DELETE)) != 0; }

struct flock MarkLock(Mark mark, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkBase + mark;
  lock.l_len = 1;
  return lock;
}

// True when another open file description holds the byte.
bool HeldByOther(int fd, Mark mark) {
  struct flock probe = MarkLock(mark, F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

bool Hold(int fd, Mark mark) {
  struct flock lock = MarkLock(mark, F_RDLCK);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

std::mutex& SharingLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

}  // namespace

OpenShareGuard::OpenShareGuard() { SharingLock().lock(); }
OpenShareGuard::~OpenShareGuard() { SharingLock().unlock(); }

bool ClaimFileShare(int fd, DWORD access, DWORD share) {
  const bool reads = Reads(access), writes = Writes(access), deletes = Deletes(access);
  // An open for no data at all (attributes only) is not checked against others.
  if (reads || writes || deletes) {
    if ((reads && HeldByOther(fd, kRefusesReaders)) || (writes && HeldByOther(fd, kRefusesWriters)) ||
        (deletes && HeldByOther(fd, kRefusesDeleters)))
      return false;
    if ((!(share & FILE_SHARE_READ) && HeldByOther(fd, kReads)) ||
        (!(share & FILE_SHARE_WRITE) && HeldByOther(fd, kWrites)) ||
        (!(share & FILE_SHARE_DELETE) && HeldByOther(fd, kDeletes)))
      return false;
  }
  // A descriptor that cannot carry the marks (one the system opened write-only)
  // simply goes unchecked by later opens.
  Hold(fd, kIsOpen);
  if (reads || writes || deletes) {
    if (reads) Hold(fd, kReads);
    if (writes) Hold(fd, kWrites);
    if (deletes) Hold(fd, kDeletes);
    if (!(share & FILE_SHARE_READ)) Hold(fd, kRefusesReaders);
    if (!(share & FILE_SHARE_WRITE)) Hold(fd, kRefusesWriters);
    if (!(share & FILE_SHARE_DELETE)) Hold(fd, kRefusesDeleters);
  }
  return true;
}

bool FileHeldAgainstDelete(const char* path, bool anyHandle) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) fd = open(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool held = HeldByOther(fd, anyHandle ? kIsOpen : kRefusesDeleters);
  close(fd);
  return held;
}

}  // namespace kw
