// Where the layer stays simpler than Windows on purpose, it refuses clearly
// instead of half-doing the work.
#include <gtest/gtest.h>

#include <cstdio>

#include "kwin32/windows.h"

namespace {

DWORD WINAPI NeverRuns(LPVOID) { return 0; }

TEST(LayerLimits, SuspendedThreadsAreRefused) {
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, &NeverRuns, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(LayerLimits, FileBackedSectionsAreRefused) {
  const char* name = "layer_limits_section.tmp";
  HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetLastError(0);
  EXPECT_EQ(CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  CloseHandle(file);
  std::remove(name);
}

}  // namespace
