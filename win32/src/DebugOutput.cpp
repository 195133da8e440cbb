// Debugger output: kept in memory for tests, and on stderr for a person who sets
// KWIN32_DEBUG_STDERR=1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Objects.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace {

// A long run keeps the newest strings only, so memory stays bounded.
constexpr size_t kKeptStrings = kwin32::kDebugStringsKept;

// The kept strings lie end to end, each with its zero, in one buffer: a string
// costs no allocation of its own (a trace line is written for nearly every step
// of the module), and a clear keeps the room for the strings to come.
struct DebugOutput {
  std::mutex lock;
  std::vector<char> text;
  std::vector<size_t> starts;  // where each string begins in text, oldest first
  size_t first = 0;            // the oldest string still kept
  kwin32::DebugOutputObserver observer = nullptr;

  size_t Count() const { return starts.size() - first; }
  void Keep(const char* pString) {
    size_t size = std::strlen(pString) + 1;
    starts.push_back(text.size());
    text.insert(text.end(), pString, pString + size);
    if (Count() > kKeptStrings) ++first;
    // The strings let go of are dropped from the front once they are half of all.
    if (first > kKeptStrings) {
      size_t from = starts[first];
      text.erase(text.begin(), text.begin() + (std::ptrdiff_t)from);
      starts.erase(starts.begin(), starts.begin() + (std::ptrdiff_t)first);
      for (size_t& start : starts) start -= from;
      first = 0;
    }
  }
  void Clear() {
    text.clear();
    starts.clear();
    first = 0;
  }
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
  output.Keep(lpOutputString);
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
  output.Clear();
}

std::vector<std::string> DebugOutputLines() {
  DebugOutput& output = Output();
  std::lock_guard guard(output.lock);
  std::vector<std::string> lines;
  lines.reserve(output.Count());
  for (size_t i = output.first; i < output.starts.size(); ++i) lines.emplace_back(&output.text[output.starts[i]]);
  return lines;
}

}  // namespace kwin32
