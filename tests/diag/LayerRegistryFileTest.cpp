// The layer's registry, files and formatter, as the module and its tests use them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "DiagFixture.h"
#include "kwin32/testing.h"

namespace diagtest {
namespace {

const int kLimitMs = (int)testsupport::kWaitLimitMs;

class RegistryTest : public DiagTest {
 protected:
  // Creates the key or opens an existing one; the caller closes it. A failure is recorded with
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  HKEY Create(HKEY root, const char* path) {
    HKEY key = NULL;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key, &disposition), ERROR_SUCCESS);
    return key;
  }
};

TEST_F(RegistryTest, QueryGivesTypeSizeAndRawBytes) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA");
  const char text[] = {'a', 'b', 'c'};  // no terminating zero
  // Stores exactly 3 bytes, so the fourth byte reported by the queries below is the added
  // terminating zero.
  ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, (const BYTE*)text, sizeof(text)), ERROR_SUCCESS);
  RegCloseKey(key);

  // Key path and value name are spelled in another case than when they were created: lookups must
  // ignore case.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\QUINTEL\\orka", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // Every size counts the terminating zero the text is given on the way out.
  EXPECT_EQ(RegQueryValueExA(key, "name", NULL, &type, NULL, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 4u);

  char small[3] = {'-', '-', '-'};
  // The size is both input and output, so it is set to the buffer's room again before each read
  // into a new buffer.
  size = sizeof(small);
  // 3 bytes of room for 4 bytes of data: the call reports the size needed and leaves the buffer
  // untouched.
  EXPECT_EQ(RegQueryValueExA(key, "Name", NULL, &type, (LPBYTE)small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(small[0], '-');

  char room[8];
  memset(room, 'z', sizeof(room));
  size = sizeof(room);
  EXPECT_EQ(RegQueryValueExA(key, "Name", NULL, &type, (LPBYTE)room, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // Compares 5 bytes, one more than was returned: the 'z' after the zero shows that nothing was
  // written past the reported size.
  EXPECT_EQ(std::string(room, 5), std::string("abc\0z", 5));

  EXPECT_EQ(RegQueryValueExA(key, "Missing", NULL, &type, (LPBYTE)room, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Name", NULL, &type, (LPBYTE)room, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, KeysAreSeparatePerRootAndMustExistToOpen) {
  HKEY key = NULL;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, (HKEY)NULL);
  RegCloseKey(Create(HKEY_CURRENT_USER, "SOFTWARE\\Quintel"));
  // The same path now exists under the other root, which must not make it visible here.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // Creating the full path also made the parent key; the subkey is then opened relative to that
  // handle.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
  HKEY sub = NULL;
  EXPECT_EQ(RegOpenKeyExA(key, "Quintel", 0, KEY_READ, &sub), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(key);
}

TEST_F(RegistryTest, ChildProcessSeesTheValuesOfItsParent) {
  SetConfigDword("DebugLevel", 0x12345678);
  SetConfigDword("DebugFlags", 0x6);
  SetConfigText("DebugLogFile", "child.log");
  ChildProcess child({HelperPath(), "config"});
  // The level is expected in hexadecimal without a prefix, so 0x12345678 reads as 12345678.
  EXPECT_TRUE(child.WaitForLine("level 12345678 flags 6 file child.log", kLimitMs));
  EXPECT_EQ(child.WaitForExit(kLimitMs), 0);
}

// One way of opening a file: the state before, the call's disposition, and the result, last error
// and content expected after it.
struct OpenCase {
  const char* label;
  bool exists;
  DWORD disposition;
  bool opens;
  // Checked for successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file
  // and still report ERROR_ALREADY_EXISTS.
  DWORD error;
  const char* contentAfter;  // what the file holds after opening
};

class CreateFileTest : public DiagTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(CreateFileTest, CreationRules) {
  const OpenCase& c = GetParam();
  std::string path = PathIn("file.txt");
  if (c.exists) WriteTextFile(path, "old");
  // A marker value, so that the NO_ERROR cases prove that a successful open resets the last error.
  SetLastError(12345);
  HANDLE file = CreateFileA(path.c_str(), FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, c.disposition,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  EXPECT_EQ(GetLastError(), c.error) << c.label;
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << c.label;
  if (file != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(file));
  }
  // A null content means that the file must not exist afterwards, which differs from "", a file
  // that exists and is empty.
  if (c.contentAfter != nullptr) {
    EXPECT_EQ(ReadFile(path), c.contentAfter) << c.label;
  } else {
    EXPECT_FALSE(FileExists(path)) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFileTest,
    ::testing::Values(OpenCase{"create always, existing", true, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
                      OpenCase{"create always, new", false, CREATE_ALWAYS, true, NO_ERROR, ""},
                      OpenCase{"open always, existing", true, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old"},
                      OpenCase{"open always, new", false, OPEN_ALWAYS, true, NO_ERROR, ""},
                      OpenCase{"open existing, missing", false, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
                      OpenCase{"create new, existing", true, CREATE_NEW, false, ERROR_FILE_EXISTS, "old"},
                      OpenCase{"truncate existing", true, TRUNCATE_EXISTING, true, NO_ERROR, ""}));

class FileTest : public DiagTest {};

TEST_F(FileTest, MissingFolderAndDevicePathsFail) {
  std::string path = PathIn("none/file.txt");
  EXPECT_EQ(CreateFileA(path.c_str(), FILE_ALL_ACCESS, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL),
            INVALID_HANDLE_VALUE);
  // A missing folder gives a different code from a missing name inside a folder that exists, which
  // is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileA("\\\\.\\NoSuchDriver", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, WritesAtTheEndNeverOverwriteWhatAnotherHandleAdded) {
  std::string path = PathIn("shared.txt");
  auto open = [&] {
    return CreateFileA(path.c_str(), FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  };
  HANDLE first = open();
  HANDLE second = open();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  // Both handles are placed at the end while the file is still empty, so both pointers start at 0
  // and go stale once the other handle writes.
  EXPECT_EQ(SetFilePointer(first, 0, NULL, FILE_END), 0u);
  EXPECT_EQ(SetFilePointer(second, 0, NULL, FILE_END), 0u);
  OVERLAPPED atEnd = {};
  // All ones in both halves of the offset asks WriteFile to append at the file's current end,
  // wherever the handle's pointer is.
  atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFFu;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(first, "one\n", 4, &written, &atEnd));
  EXPECT_EQ(written, 4u);
  EXPECT_TRUE(WriteFile(second, "two\n", 4, &written, &atEnd));
  // The end is now at 8, after "one\n" and "two\n". Writing at the place where this handle's first
  // write ended, 4, would overwrite the second line.
  EXPECT_TRUE(WriteFile(first, "three\n", 6, &written, &atEnd));
  EXPECT_EQ(ReadFile(path), "one\ntwo\nthree\n");

  // A plain write goes where the handle's own pointer is.
  EXPECT_EQ(SetFilePointer(second, 0, NULL, FILE_BEGIN), 0u);
  // Without an OVERLAPPED the 3 bytes replace "one" at the start and the newline after it stays.
  EXPECT_TRUE(WriteFile(second, "ONE", 3, &written, NULL));
  EXPECT_EQ(ReadFile(path), "ONE\ntwo\nthree\n");
  LONG high = 0;
  // The end is at 4 + 4 + 6 = 14; overwriting in place did not lengthen the file.
  EXPECT_EQ(SetFilePointer(second, 0, &high, FILE_END), 14u);
  EXPECT_EQ(high, 0);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  // A closed handle must be refused, even though the file itself still exists.
  EXPECT_FALSE(WriteFile(first, "x", 1, &written, NULL));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST_F(FileTest, MoveReplacesOnlyWhenAsked) {
  std::string from = PathIn("from.txt"), to = PathIn("to.txt");
  WriteTextFile(from, "new");
  WriteTextFile(to, "old");
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFile(to), "old");
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadFile(to), "new");
  EXPECT_FALSE(FileExists(from));
  // The first successful move took the source away, so repeating it finds nothing to move.
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

TEST(FormatterTest, NeverWritesPastTheLimit) {
  // Room for the longest result, its terminating zero and 16 guard bytes that must keep their '#'.
  char buffer[WSPRINTF_LIMIT + 1 + 16];
  memset(buffer, '#', sizeof(buffer));
  std::string longText(3000, 'w');
  // The returned length leaves out the terminating zero, which therefore stands at index
  // WSPRINTF_LIMIT.
  EXPECT_EQ(wsprintfA(buffer, "%s", longText.c_str()), WSPRINTF_LIMIT);
  EXPECT_EQ(buffer[WSPRINTF_LIMIT], '\0');
  for (size_t i = WSPRINTF_LIMIT + 1; i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], '#');
  // The 12 characters are 4 for "0007", 3 for "<x>", 3 for "ABC" and 2 spaces.
  EXPECT_EQ(wsprintfA(buffer, "%04d <%s> %X", 7, "x", 0xABCu), 12);
  EXPECT_STREQ(buffer, "0007 <x> ABC");
}

}  // namespace
}  // namespace diagtest
