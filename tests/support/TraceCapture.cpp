// Capture of the module's processed trace lines, for tests linking its objects.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Debug.h"
#include "TestSupport.h"

namespace testsupport {

namespace {
std::mutex g_linesLock;
std::condition_variable g_lineAdded;
std::vector<std::string> g_lines;

void Sink(DWORD, const char* line) {
  {
    std::lock_guard<std::mutex> lock(g_linesLock);
    g_lines.emplace_back(line);
  }
  g_lineAdded.notify_all();
}

size_t CountLocked(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}
}  // namespace

TraceCapture::TraceCapture() {
  // Emptied before the sink is set, so lines left by an earlier capture are not counted here.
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
  return CountLocked(text);
}

::testing::AssertionResult TraceCapture::WaitFor(const std::string& text, size_t count, DWORD limitMs) const {
  std::unique_lock<std::mutex> lock(g_linesLock);
  if (g_lineAdded.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return CountLocked(text) >= count; }))
    return ::testing::AssertionSuccess();
  size_t seen = CountLocked(text);
  std::vector<std::string> lines = g_lines;
  lock.unlock();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  result << seen << " of the " << count << " lines awaited came";
  if (seen == 0) result << ": " << LinesContain(lines, text).message();
  return result;
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_linesLock);
  g_lines.clear();
}

}  // namespace testsupport
