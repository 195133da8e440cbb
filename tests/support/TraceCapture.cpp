// Capture of the module's processed trace lines, for tests linking its objects.
#include <mutex>

#include "Debug.h"
#include "TestSupport.h"

namespace testsupport {

namespace {
std::mutex g_linesLock;
std::vector<std::string> g_lines;

void Sink(DWORD, const char* line) {
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines.emplace_back(line);
}
}  // namespace

TraceCapture::TraceCapture() {
  Clear();
  DebugSetTestSink(&Sink);
}
TraceCapture::~TraceCapture() { DebugSetTestSink(nullptr); }

std::vector<std::string> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_linesLock);
  return g_lines;
}

::testing::AssertionResult TraceCapture::Contains(const std::string& text) const { return Contains(text, true); }

::testing::AssertionResult TraceCapture::Contains(const std::string& text, bool wanted) const {
  return LinesContain(Lines(), text, wanted);
}

size_t TraceCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(g_linesLock);
  size_t n = 0;
  for (const std::string& line : g_lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines.clear();
}

}  // namespace testsupport
