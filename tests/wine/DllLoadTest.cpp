// The real loader finds ORKAKSTR.dll by name, resolves every export and runs the
// process attach and detach; the file carries a version resource of a DLL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace {

const char* const kExports[] = {
    "KestrelMainInit",      "KestrelMainExit",        "KestrelControl",
    "KestrelRegisterEvent", "KestrelUnregisterEvent", "KestrelEvaluateEventCompatibility",
    "KestrelDeviceCleanup", "KestrelDeviceControl",
};

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH] = {};
  // The returned length excludes the terminator, so the string ends at the path's last character;
  // a failed call returns 0 and gives an empty string.
  DWORD len = GetModuleFileNameA(module, path, sizeof(path));
  return std::string(path, len);
}

TEST(WineDllLoad, LoadsByNameAndResolvesEveryExport) {
  HMODULE module = LoadLibraryA("ORKAKSTR");
  ASSERT_NE(module, nullptr) << "LoadLibraryA failed, error " << GetLastError();
  for (const char* name : kExports) EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, name)), nullptr) << name;
  // C++ decoration or an underscore would make the host's lookups fail.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module, "_KestrelMainInit")), nullptr);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(WineDllLoad, ReloadAfterUnloadRunsAFreshAttach) {
  // Process detach frees the module record; a second load must allocate a new one.
  for (int round = 0; round < 3; ++round) {
    HMODULE module = LoadLibraryA("ORKAKSTR.dll");
    ASSERT_NE(module, nullptr) << "round " << round << ", error " << GetLastError();
    typedef BOOL(WINAPI * tControl)(LONG, PVOID);
    auto control = reinterpret_cast<tControl>(reinterpret_cast<void*>(GetProcAddress(module, "KestrelControl")));
    ASSERT_NE(control, nullptr);
    // The fill differs from both expected answers, 0 and 1, so the checks below pass only if the
    // call wrote both elements.
    ULONG query[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_TRUE(control(0, query));
    EXPECT_EQ(query[0], 0u);
    EXPECT_EQ(query[1], 1u);
    EXPECT_TRUE(FreeLibrary(module));
    // GetModuleHandleA takes no reference, so this lookup cannot itself keep the module loaded; a
    // reference left over from any earlier load in this process would make it fail.
    EXPECT_EQ(GetModuleHandleA("ORKAKSTR.dll"), nullptr) << "the module stayed loaded";
  }
}

TEST(WineDllLoad, CarriesAVersionResourceOfADll) {
  HMODULE module = LoadLibraryA("ORKAKSTR");
  ASSERT_NE(module, nullptr);
  std::string path = ModulePath(module);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << path;
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
  // VerQueryValueA sets this to point into info, so it is not freed and is valid only while that
  // buffer lives.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedLen = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedLen));
  ASSERT_GE(fixedLen, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
  char* name = nullptr;
  UINT nameLen = 0;
  // 0409 is the language and 04B0 (1200, Unicode) the code page; both must match the resource's
  // string table or the lookup fails.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                             reinterpret_cast<void**>(&name), &nameLen));
  EXPECT_STREQ(name, "ORKAKSTR.dll");
  FreeLibrary(module);
}

}  // namespace
