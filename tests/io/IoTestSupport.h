// A simulated driver at a fresh path and handles opened on it.
#pragma once
#include <atomic>
#include <string>

#include "KestrelPlatform.h"
#include "SimDriver.h"

namespace iotest {

// Owns its driver and destroys it once, which is why copying is ruled out.
struct DriverAtPath {
  DriverAtPath() {
    // The counter is shared by all instances, so each gets a path of its own even when several
    // exist at once or are made on different threads.
    static std::atomic<int> serial{0};
    path = "\\\\.\\KestrelTestDevice" + std::to_string(serial.fetch_add(1));
    driver = simdrv::CreateDriver(path);
    simdrv::AddPath(driver, path);
  }
  ~DriverAtPath() { simdrv::DestroyDriver(driver); }
  DriverAtPath(const DriverAtPath&) = delete;
  DriverAtPath& operator=(const DriverAtPath&) = delete;

  // The caller owns the returned handle and must close it. A failed open gives
  // INVALID_HANDLE_VALUE.
  HANDLE Open(bool overlapped = true) const {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                       OPEN_EXISTING, overlapped ? FILE_FLAG_OVERLAPPED : 0, NULL);
  }

  std::string path;
  simdrv::Driver* driver;
};

inline simdrv::Script Answer(std::vector<BYTE> answer) {
  simdrv::Script s;
  s.action = simdrv::Action::Complete;
  s.answer = std::move(answer);
  return s;
}

// Builds a script for a request that is not answered at once; for example, CompleteAfter with 100
// and {5} gives a one-byte answer later.
inline simdrv::Script Pend(simdrv::Action action, DWORD delayMs = 0, std::vector<BYTE> answer = {}) {
  simdrv::Script s;
  s.action = action;
  s.delayMs = delayMs;
  s.answer = std::move(answer);
  return s;
}

inline simdrv::Script FailWith(DWORD error) {
  simdrv::Script s;
  s.action = simdrv::Action::Fail;
  s.error = error;
  return s;
}

}  // namespace iotest
