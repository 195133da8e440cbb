// Inside the Win32 layer: how a process holds the shared memory of a named object
// (section, event, mutex). Each process that has the object open holds a lock on
// its file, which the kernel drops when the process ends, however it ends. So the
// name goes when the last holder lets go, and a name whose holders were all killed
// counts as absent: the next process that looks at it, or any process's first
// named object, removes it. That is Windows' rule: a named object ends with the
// last handle to it, whatever way its processes ended.
#pragma once
#include <sys/types.h>

#include <string>

#include "kwin32/types.h"

namespace kw {

struct SharedHold {
  int fd = -1;
  bool created = false;  // this process made the file: it sets the contents up
};

// Opens the file of `sharedName` and holds it. With `create`, a name that nobody
// holds is made afresh with `size` bytes of zeros; without it, such a name is
// absent (ERROR_FILE_NOT_FOUND). False with *error.
bool HoldSharedName(const std::string& sharedName, bool create, off_t size, SharedHold* hold, DWORD* error);
// Gives the hold up and closes its file; the last holder anywhere removes the name.
void ReleaseSharedName(const std::string& sharedName, SharedHold* hold);
// Another open file of the held memory, for mapping it (closed by the caller). A
// mapping keeps its open file alive, and with it any lock on it, so the hold's own
// file is never mapped: it must be able to let go alone.
int OpenForMapping(const SharedHold& hold);
// True when some process holds the name now.
bool SharedNameHeld(const std::string& sharedName);
// Removes the names of this session that no process holds any more.
void RemoveAbandonedNames();

}  // namespace kw
