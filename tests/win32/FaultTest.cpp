// Fault injection: the next N calls of a named function fail with the chosen error.
#include <gtest/gtest.h>

#include <functional>

#include "LayerTestUtil.h"

namespace {

// Arms kwin32::FailNext for one function name at a time and checks the failing calls, their error
// code and the recovery. Calls() pairs each name with a lambda that makes the call and reports
// success, so one loop can drive them all. The second test checks that another function is
// untouched and that FailClearAll drops the failures still armed.
DWORD WINAPI Nothing(LPVOID) { return 0; }

// Each call returns true when it succeeded, and cleans up after itself.
struct Call {
  const char* name;
  std::function<bool()> succeeds;
};

// Null is tested first, so a failed create never reaches CloseHandle, which could replace the last
// error the test reads.
bool Closed(HANDLE h) { return h && CloseHandle(h); }

std::vector<Call> Calls() {
  return {
      {"GetProcessHeap", [] { return GetProcessHeap() != nullptr; }},
      {"HeapAlloc",
       [] {
         void* p = HeapAlloc(GetProcessHeap(), 0, 8);
         return p && HeapFree(GetProcessHeap(), 0, p);
       }},
      {"CreateEventA", [] { return Closed(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }},
      {"CreateMutexA", [] { return Closed(CreateMutexA(nullptr, FALSE, nullptr)); }},
      {"CreateThread",
       [] {
         HANDLE t = CreateThread(nullptr, 0, &Nothing, nullptr, 0, nullptr);
         return t && layertest::Signalled(t) && CloseHandle(t);
       }},
      {"SetEvent",
       [] {
         HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
         // Only SetEvent is armed in this round, so e is a real handle. The CloseHandle after it
         // must leave the last error alone, since the test reads it later.
         bool ok = SetEvent(e) != FALSE;
         CloseHandle(e);
         return ok;
       }},
      {"CreateFileMappingA",
       [] { return Closed(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr)); }},
  };
}

}  // namespace

TEST(Fault, NextCallsOfTheNamedFunctionFailWithTheChosenError) {
  for (const Call& call : Calls()) {
    SCOPED_TRACE(call.name);
    // Two failures are armed and two are used, so the third call shows that the count runs out by
    // itself.
    kwin32::FailNext(call.name, 2, ERROR_NOT_ENOUGH_MEMORY);
    for (int i = 0; i < 2; ++i) {
      SetLastError(0);
      EXPECT_FALSE(call.succeeds());
      EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_TRUE(call.succeeds());
  }
}

TEST(Fault, OnlyTheNamedFunctionFailsAndClearingDisarms) {
  // Only one of these five failures is used below; the remaining four would make the second
  // CreateMutexA fail if clearing did not drop them.
  kwin32::FailNext("CreateMutexA", 5, ERROR_ACCESS_DENIED);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_NE(event, nullptr);
  CloseHandle(event);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  kwin32::FailClearAll();
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  EXPECT_NE(mutex, nullptr);
  CloseHandle(mutex);
}
