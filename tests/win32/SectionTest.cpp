// Memory-backed sections and their views.
#include <gtest/gtest.h>

#include <cstring>

#include "LayerTestUtil.h"

namespace {
// Exercises sections that are backed by memory instead of a file, which is why
// INVALID_HANDLE_VALUE stands where a file handle would go. NewSection makes a read-write section,
// named or not; the tests map views of it, write through one and read through another. AllZero
// tells fresh memory from memory already written to. Handles and views have separate lifetimes: a
// view stays usable after the section's handles are closed and needs its own unmapping.
HANDLE NewSection(DWORD size, const char* name = nullptr) {
  return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}
// Reads up to n bytes and stops at the first that is not zero, so n must stay within the mapped
// view. With n 0 the result is true.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}
}  // namespace

TEST(Section, UnnamedIsZeroFilledAndEveryViewSeesTheSameMemory) {
  // 196708 bytes, deliberately not a multiple of 65536, so that the end of the section falls
  // inside a block.
  const DWORD size = 3 * 65536 + 100;
  HANDLE section = NewSection(size);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* a = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* b = static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, size));
  // A length of 0 maps from the offset to the end. This view starts 65536 bytes in, so tail + 10
  // is the same byte as a + 65536 + 10.
  auto* tail = static_cast<char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 65536, 0));
  ASSERT_TRUE(a && b && tail);
  EXPECT_NE(a, b);
  EXPECT_TRUE(AllZero(a, size));
  std::strcpy(a + 65536 + 10, "shared");
  EXPECT_STREQ(b + 65536 + 10, "shared");
  EXPECT_STREQ(tail + 10, "shared");
  // Views outlive the handle.
  CloseHandle(section);
  b[size - 1] = 'z';
  EXPECT_EQ(a[size - 1], 'z');
  for (void* view : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(tail)})
    EXPECT_TRUE(UnmapViewOfFile(view));
}

TEST(Section, BadRequestsFailWithAClearError) {
  HANDLE section = NewSection(65536 * 2);
  HANDLE readOnly = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
  ASSERT_TRUE(section && readOnly);
  // Each row breaks one rule. The section has 131072 bytes: the offset past the end is aligned and
  // fails only for its range, and the view past the end asks for 65536 + 65537 = 131073, one byte
  // too many.
  struct Case {
    const char* what;
    HANDLE handle;
    DWORD access, offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {"offset not aligned", section, FILE_MAP_WRITE, 100, 0, ERROR_MAPPED_ALIGNMENT},
      {"offset past the end", section, FILE_MAP_WRITE, 65536 * 2, 0, ERROR_ACCESS_DENIED},
      {"view past the end", section, FILE_MAP_WRITE, 65536, 65537, ERROR_ACCESS_DENIED},
      {"write to read-only", readOnly, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"not a section", GetProcessHeap(), FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
      {"NULL", nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that an error left by the row before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(c.handle, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(NewSection(0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  int notAView = 0;
  EXPECT_FALSE(UnmapViewOfFile(&notAView));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
  // The address counts as a view only until its first unmapping, so the second one fails.
  void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(section);
  CloseHandle(readOnly);
}

TEST(Section, ANameOpensTheSameMemoryUntilItsLastHandleCloses) {
  const char* name = "Local\\KwTestSection";
  HANDLE first = NewSection(8192, name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* a = static_cast<char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(AllZero(a, 8192));
  std::strcpy(a, "named");

  // With or without the session prefix, created again or opened: the same memory.
  HANDLE again = NewSection(8192, "KwTestSection");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  HANDLE opened = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  ASSERT_NE(opened, nullptr);
  // Each handle gets a view of its own, so finding the text shows that both lead to the memory
  // written through a.
  for (HANDLE h : {again, opened}) {
    auto* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "named");
    UnmapViewOfFile(v);
  }
  // All three handles have to go before the name does; the view a does not keep the name alive.
  for (HANDLE h : {first, again, opened}) CloseHandle(h);
  // The name is gone, the view stays usable.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(a, "named");
  UnmapViewOfFile(a);
  // The same name now makes a new section: success instead of ERROR_ALREADY_EXISTS, and zeros
  // instead of the old text.
  HANDLE fresh = NewSection(8192, name);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  auto* f = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  EXPECT_TRUE(AllZero(f, 8192));
  UnmapViewOfFile(f);
  CloseHandle(fresh);
}

TEST(Section, NamesThatDifferOnlyInOddCharactersStayApart) {
  // If a slash simply became an underscore, the first two names would meet; if it became _2F, the
  // first and the third would.
  HANDLE slash = NewSection(4096, "Kw/Test");
  HANDLE underscore = NewSection(4096, "Kw_Test");
  HANDLE escaped = NewSection(4096, "Kw_2FTest");
  ASSERT_TRUE(slash && underscore && escaped);
  // This is the error of the third creation; success means that its name met neither of the two
  // before it.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  for (HANDLE h : {slash, underscore, escaped}) CloseHandle(h);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "never created"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
