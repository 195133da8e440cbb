// Debugger output: kept in memory for tests, and on stderr for a person who sets
// KWIN32_DEBUG_STDERR=1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "Objects.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace {

// A long run keeps the newest strings only, so memory stays bounded.
constexpr size_t kKeptStrings = 200000;

struct DebugOutput {
  std::mutex lock;
  std::deque<std::string> lines;
  kwin32::DebugOutputObserver observer = nullptr;
};

DebugOutput& Output() {
  static DebugOutput* output = new DebugOutput;
  return *output;
}

// Looked up on every string, so a person can switch it on in a debugger session.
bool ToStderr() {
  const char* flag = std::getenv("KWIN32_DEBUG_STDERR");
  return flag && std::strcmp(flag, "1") == 0;
}

}  // namespace

KWIN32_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
  kw::LayerCall layerCall;
  if (!lpOutputString) return;
  DebugOutput& output = Output();
  std::lock_guard guard(output.lock);
  output.lines.emplace_back(lpOutputString);
  if (output.lines.size() > kKeptStrings) output.lines.pop_front();
  if (ToStderr()) {
    std::fputs(lpOutputString, stderr);
    std::fflush(stderr);
  }
  // Under the lock, so the observer sees the strings in the order they are kept.
  if (output.observer) output.observer(lpOutputString);
}

namespace kwin32 {

void SetDebugOutputObserver(DebugOutputObserver observer) {
  DebugOutput& output = Output();
  std::lock_guard guard(output.lock);
  output.observer = observer;
}

void DebugOutputClear() {
  DebugOutput& output = Output();
  std::lock_guard guard(output.lock);
  output.lines.clear();
}

std::vector<std::string> DebugOutputLines() {
  DebugOutput& output = Output();
  std::lock_guard guard(output.lock);
  return std::vector<std::string>(output.lines.begin(), output.lines.end());
}

}  // namespace kwin32
