/*
 * Gives each diagnostics test a private folder, an empty registry and reset debug state, and
 * clears them away afterwards. Tests first store the values they need and then call LoadSettings,
 * because settings stored later may not be seen. The value setters all end in SetValue, which
 * writes under a given root key. The free functions read and write whole files so that tests can
 * examine logs.
 */
#include "DiagFixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kwin32/testing.h"

namespace diagtest {

void DiagTest::SetUp() {
  char pattern[] = "/tmp/kdiag.XXXXXX";
  // mkdtemp fills in the X characters in place, so pattern must be a writable array. A failure
  // here makes gtest skip the test body.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder_ = pattern;
  setenv("KWIN32_REGISTRY_FILE", PathIn("registry.txt").c_str(), 1);
  kwin32::RegistryClear();
  kwin32::DebugOutputClear();
  kwin32::SetLocalTimeForTest(nullptr);
  kwin32::SetProcessIdForTest(0);
  DebugResetForTest();
}

void DiagTest::TearDown() {
  DebugResetForTest();
  kwin32::SetLocalTimeForTest(nullptr);
  kwin32::SetProcessIdForTest(0);
  unsetenv("KWIN32_REGISTRY_FILE");
  // The overload with an error code reports failure without throwing, so a leftover folder does
  // not fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void DiagTest::SetValue(HKEY root, const char* key, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY hKey = NULL;
  ASSERT_EQ(RegCreateKeyExA(root, key, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &hKey, NULL), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(hKey, name, 0, type, (const BYTE*)data, size), ERROR_SUCCESS);
  RegCloseKey(hKey);
}

void DiagTest::SetConfigDword(const char* name, DWORD value) {
  SetConfigBytes(name, REG_DWORD, &value, sizeof(value));
}

void DiagTest::SetConfigBytes(const char* name, DWORD type, const void* data, DWORD size) {
  SetValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", name, type, data, size);
}

void DiagTest::SetConfigText(const char* name, const std::string& text) {
  // The size counts the terminating zero, as REG_SZ data does: "abc" is stored as 4 bytes.
  SetConfigBytes(name, REG_SZ, text.c_str(), (DWORD)text.size() + 1);
}

void DiagTest::SetDisplayFlags(DWORD value, DWORD type) {
  // Only the type tag varies; the data is the same four bytes for any type.
  SetValue(HKEY_CURRENT_USER, "SOFTWARE\\Quintel", "BsOrka", type, &value, sizeof(value));
}

void DiagTest::LoadSettings() {
  DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
  DebugLogInit();
}

// A file that cannot be opened gives an empty string. Binary mode keeps each "\r\n" as written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    // A last line without a line feed still counts, while a final line feed adds no empty line:
    // "a\r\nb" and "a\r\nb\n" both give "a\r" and "b".
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace diagtest
