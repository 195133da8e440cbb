#include "TestSupport.h"

#ifndef _WIN32
#include "kwin32/testing.h"
#endif

namespace testsupport {

bool WaitSignalled(HANDLE handle, DWORD limitMs) {
#ifndef _WIN32
  // The layer's time scale shortens every wait; a test's generous limit is meant
  // in real time, so it is stretched back (20 s stays 20 s under a scale of 0.01).
  double scale = kwin32::TimeScale();
  if (limitMs != INFINITE && scale > 0 && scale < 1) {
    double stretched = double(limitMs) / scale;
    limitMs = stretched >= double(INFINITE - 1) ? INFINITE - 1 : DWORD(stretched);
  }
#endif
  return WaitForSingleObject(handle, limitMs) == WAIT_OBJECT_0;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); !what.empty() && at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace testsupport
