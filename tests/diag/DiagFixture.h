// The diagnostics tests start each case like a freshly loaded module: no settings,
// an empty registry kept in a file of the case's own folder (so that helper
// processes see it), no debugger output.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugInternal.h"
#include "TestSupport.h"

namespace diagtest {

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& Folder() const { return folder_; }
  std::string PathIn(const std::string& name) const { return folder_ + "/" + name; }

  // Values of the module's configuration key and of the per-user display key.
  void SetConfigDword(const char* name, DWORD value);
  void SetConfigBytes(const char* name, DWORD type, const void* data, DWORD size);
  void SetConfigText(const char* name, const std::string& text);
  void SetDisplayFlags(DWORD value, DWORD type = REG_DWORD);
  // What the process attach does.
  void LoadSettings();

 private:
  void SetValue(HKEY root, const char* key, const char* name, DWORD type, const void* data, DWORD size);
  std::string folder_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);  // at "\n", each keeps a "\r"
bool FileExists(const std::string& path);
void WriteTextFile(const std::string& path, const std::string& text);

}  // namespace diagtest
