// Helpers of the layer's own tests: threads running a lambda, and a wait limit
// that stays generous in real time whatever time scale a test sets.
#pragma once
#include <functional>

#include "TestSupport.h"
#include "kwin32/testing.h"

namespace layertest {

// The generous test limit in the module's milliseconds, such that it is still
// kWaitLimitMs of real time under the current scale.
inline DWORD Limit() { return DWORD(double(testsupport::kWaitLimitMs) / kwin32::TimeScale()); }

inline bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, Limit()) == WAIT_OBJECT_0; }

// A layer thread running `body`. The body must outlive the thread.
struct Body {
  std::function<DWORD()> run;
};
inline DWORD WINAPI RunBody(LPVOID parameter) { return static_cast<Body*>(parameter)->run(); }
inline HANDLE Start(Body& body, DWORD* threadId = nullptr) {
  return CreateThread(nullptr, 0, &RunBody, &body, 0, threadId);
}

// Sets the time scale for one test and puts the previous one back.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : previous_(kwin32::TimeScale()) { kwin32::SetTimeScale(scale); }
  ~ScopedTimeScale() { kwin32::SetTimeScale(previous_); }

 private:
  double previous_;
};

}  // namespace layertest
