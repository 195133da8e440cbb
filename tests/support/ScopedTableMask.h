// The keyboards' table mask as the host answers it (parameter 39), chosen by the
// test: the host's slot answers it for as long as the object lives.
#pragma once
#include <atomic>

#include "KestrelHost.h"

namespace testsupport {

class ScopedTableMask {
 public:
  explicit ScopedTableMask(tDevMgrApi& api) : api_(api), previous_(api.DeviceGetParameter) {
    api_.DeviceGetParameter = Answer;
  }
  ~ScopedTableMask() { api_.DeviceGetParameter = previous_; }
  ScopedTableMask(const ScopedTableMask&) = delete;
  ScopedTableMask& operator=(const ScopedTableMask&) = delete;
  // Read by the module's threads at each key.
  void Set(ULONG ulMask) { Mask() = ulMask; }

 private:
  static std::atomic<ULONG>& Mask() {
    static std::atomic<ULONG> mask{0};
    return mask;
  }
  static ULONG WINAPI Answer(tDevice*, ULONG ulParameter, ULONG) { return ulParameter == 39 ? Mask().load() : 0; }

  tDevMgrApi& api_;
  PFN_DeviceGetParameter previous_;
};

}  // namespace testsupport
