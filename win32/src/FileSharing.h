// Inside the Win32 layer: the sharing modes of open file handles. Each handle marks
// what it does and what it refuses to others with advisory locks on bytes far past
// any real data of its file, so every handle of every process sees them, and a
// handle's marks go with it when its descriptor is closed (or its process ends).
#pragma once
#include "kwin32/types.h"

namespace kw {

// Under the layer's sharing lock (OpenShareGuard): false when the handle's
// descriptor `fd`, opened with `access` and `share`, may not join the handles
// already open on the file; it then carries no marks. True once its marks are set.
bool ClaimFileShare(int fd, DWORD access, DWORD share);

// True when a handle is open on the file at `path` that does not share deleting
// (a move of it fails with ERROR_SHARING_VIOLATION), or, with `anyHandle`, when
// any handle is open on it at all.
bool FileHeldAgainstDelete(const char* path, bool anyHandle);

// The check and the marks of one open are taken under one lock in this process.
class OpenShareGuard {
 public:
  OpenShareGuard();
  ~OpenShareGuard();
  OpenShareGuard(const OpenShareGuard&) = delete;
  OpenShareGuard& operator=(const OpenShareGuard&) = delete;
};

}  // namespace kw
