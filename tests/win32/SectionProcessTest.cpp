// A named section is the same memory in another process of the session.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "LayerTestUtil.h"

TEST(SectionProcess, AnotherProcessSeesAndChangesTheSameNamedMemory) {
  const char* name = "Local\\KwTestCrossProcess";
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
  ASSERT_NE(section, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "from parent");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 1: not found, 2: not the same memory, 3: create did not report the name.
    HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    if (!again) _exit(1);
    if (GetLastError() != ERROR_ALREADY_EXISTS) _exit(3);
    auto* mine = static_cast<char*>(MapViewOfFile(again, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!mine || std::strcmp(mine, "from parent") != 0) _exit(2);
    std::strcpy(mine + 100, "from child");
    UnmapViewOfFile(mine);
    CloseHandle(again);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(view + 100, "from child");
  // The child's handle is gone, ours keeps the name alive.
  HANDLE opened = OpenFileMappingA(FILE_MAP_READ, FALSE, name);
  EXPECT_NE(opened, nullptr);
  CloseHandle(opened);
  UnmapViewOfFile(view);
  CloseHandle(section);
}
