// Small helpers shared by the test suites.
#pragma once
#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace testsupport {

// Generous limit for waits in tests: an event that does not come is a failure, not a hang.
constexpr DWORD kWaitLimitMs = 20000;

// Waits on a handle with the generous limit, in real time whatever the layer's
// time scale; true when it was signalled.
bool WaitSignalled(HANDLE handle, DWORD limitMs = kWaitLimitMs);

// Lines captured from the module's trace (every processed line, in order), for
// tests that link the module's objects directly.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  size_t Count(const std::string& text) const;
  // Real-time wait (generous limit) until `text` has appeared `count` times.
  bool WaitFor(const std::string& text, size_t count = 1, DWORD limitMs = kWaitLimitMs) const;
  void Clear();
};

}  // namespace testsupport
