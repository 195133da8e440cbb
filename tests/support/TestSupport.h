// Small helpers shared by the test suites.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace testsupport {

// Generous limit for waits in tests: an event that does not come is a failure, not a hang.
constexpr DWORD kWaitLimitMs = 20000;

// Waits on a handle with the generous limit, in real time whatever the layer's
// time scale; true when it was signalled.
bool WaitSignalled(HANDLE handle, DWORD limitMs = kWaitLimitMs);

// The indexes of the lines nearest to text (those that share the longest run of
// characters with it), at most `most` of them, in the order the lines came.
std::vector<size_t> NearestLines(const std::vector<std::string>& lines, const std::string& text, size_t most = 5);
// Whether some line holds text as wanted (present, or absent when !wanted), as a
// test result that says what came: the nearest lines when none holds it, the first
// line that holds it otherwise.
::testing::AssertionResult LinesContain(const std::vector<std::string>& lines, const std::string& text,
                                        bool wanted = true);
// How many times `what` stands in `text` (overlapping ones counted).
size_t Occurrences(const std::string& text, const std::string& what);

// Lines captured from the module's trace (every processed line, in order), for
// tests that link the module's objects directly. Contains is a test result, so
// EXPECT_TRUE(trace.Contains(...)) prints the nearest lines when it fails, and
// EXPECT_FALSE the line it found.
class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  std::vector<std::string> Lines() const;
  ::testing::AssertionResult Contains(const std::string& text) const;
  // Holds when a line holds text exactly if wanted.
  ::testing::AssertionResult Contains(const std::string& text, bool wanted) const;
  size_t Count(const std::string& text) const;
  // Real-time wait (generous limit) until `text` has appeared `count` times; a
  // wait that ends without them shows the nearest lines that came.
  ::testing::AssertionResult WaitFor(const std::string& text, size_t count = 1, DWORD limitMs = kWaitLimitMs) const;
  void Clear();
};

}  // namespace testsupport
