// LoadLibraryA, GetProcAddress and FreeLibrary with small test libraries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "LayerTestUtil.h"

namespace {
// The folder of the test executable, where the build puts the test libraries.
std::string ExecutableDirectory() {
  char path[4096];
  // readlink adds no terminating zero and returns -1 on failure, so the length comes from n, and a
  // failure gives an empty text.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? size_t(n) : 0);
  // Cuts at the last slash, so /a/b/test gives /a/b.
  return text.substr(0, text.rfind('/'));
}

// One library lives in a folder of its own, reached through the search path.
class Library : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; the variable then stays set for the rest of the
  // process.
  static void SetUpTestSuite() {
    // A folder that does not exist comes first, so the search has to go on past it to find the
    // library.
    std::string path = "/nonexistent:" + ExecutableDirectory() + "/kwtest_path";
    setenv("KWIN32_LIBRARY_PATH", path.c_str(), 1);
  }
};

// Only whole strings match. The count covers everything since the last DebugOutputClear, so a test
// that uses it clears first.
size_t Count(const char* text) {
  std::vector<std::string> lines = kwin32::DebugOutputLines();
  return size_t(std::count(lines.begin(), lines.end(), std::string(text)));
}
typedef int (*AnswerFn)();
}  // namespace

TEST_F(Library, EverySpellingOfTheNameFindsTheLibrary) {
  const std::string givenPath = ExecutableDirectory() + "/kwtest_path/KwTestElsewhere.dll";
  const std::string names[] = {"KwTestAttach",    "KwTestAttach.dll",    "KwTestAttach.DLL", "KwTestAttach.Dll",
                               "KwTestAttach.so", "KwTestElsewhere",     "KwTestElsewhere.dll", givenPath};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    kwin32::DebugOutputClear();
    HMODULE module = LoadLibraryA(name.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    // Each round expects a new attach, which also shows that the free in the round before really
    // unloaded the library.
    EXPECT_EQ(Count("KwTest attach"), 1u);
    // The step through void (*)() is the usual way to convert between function pointer types
    // without a compiler warning; the real signature must be restored before the call.
    auto answer = reinterpret_cast<AnswerFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "KwTestAnswer")));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(Count("KwTest detach"), 1u);
  }
}

TEST_F(Library, AttachRunsOnceAndDetachOnlyWithTheLastFree) {
  kwin32::DebugOutputClear();
  HMODULE first = LoadLibraryA("KwTestAttach");
  HMODULE second = LoadLibraryA("KwTestAttach.dll");
  ASSERT_TRUE(first && second);
  // Two spellings lead to one module, which now has two references.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count("KwTest attach"), 1u);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(Count("KwTest detach"), 0u);
  // The references go from 2 to 1 to 0, and detach runs only at 0. A further free finds nothing
  // loaded and is refused.
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(Count("KwTest detach"), 1u);
  EXPECT_FALSE(FreeLibrary(second));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Library, AFalseAttachUnloadsAndFailsTheLoad) {
  kwin32::DebugOutputClear();
  SetLastError(0);
  EXPECT_EQ(LoadLibraryA("KwTestRefuse.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // The library was found and its attach ran, which tells this failure apart from a missing
  // library.
  EXPECT_EQ(Count("KwTest attach"), 1u);
  // Nothing else was called: no detach for a library that never attached.
  EXPECT_EQ(Count("KwTest detach"), 0u);
}

TEST_F(Library, MissingLibrariesAndSymbolsFailWithTheirErrors) {
  EXPECT_EQ(LoadLibraryA("KwNoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  HMODULE module = LoadLibraryA("KwTestAttach");
  ASSERT_NE(module, nullptr);
  // The module is loaded, so the error here is about the symbol and not about the handle.
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  FreeLibrary(module);
  EXPECT_EQ(GetProcAddress(nullptr, "KwTestAnswer"), nullptr);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST_F(Library, DllMainGetsTheModuleHandle) {
  HMODULE module = LoadLibraryA("KwTestAttach");
  ASSERT_NE(module, nullptr);
  typedef HINSTANCE (*InstanceFn)();
  auto instance = reinterpret_cast<InstanceFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "KwTestInstance")));
  ASSERT_NE(instance, nullptr);
  // The handle the library reports must be the one LoadLibraryA returned, so that both name the
  // same module.
  EXPECT_EQ(instance(), module);
  FreeLibrary(module);
}
