// The diagnostic display on real Win32: with "BsOrka" = 0x11 the Windows test host
// makes the real DLL report two failed assertions; the DLL starts QuinBshw.exe from
// its own folder on the real section and event, and the viewer shows both lines on
// the standard output it shares with the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "DebugCapture.h"
#include "KestrelPlatform.h"
#include "TestSupport.h"

namespace {

constexpr char kDisplayKey[] = "SOFTWARE\\Quintel";

// "BsOrka" set for the test and put back as it was afterwards.
class DisplayFlags {
 public:
  explicit DisplayFlags(DWORD value) {
    RegCreateKeyExA(HKEY_CURRENT_USER, kDisplayKey, 0, NULL, 0, KEY_ALL_ACCESS, NULL, &key_, NULL);
    DWORD size = sizeof(saved_);
    DWORD type = REG_NONE;
    had_ = RegQueryValueExA(key_, "BsOrka", NULL, &type, (LPBYTE)&saved_, &size) == ERROR_SUCCESS && type == REG_DWORD;
    RegSetValueExA(key_, "BsOrka", 0, REG_DWORD, (const BYTE*)&value, sizeof(value));
  }
  ~DisplayFlags() {
    if (had_)
      RegSetValueExA(key_, "BsOrka", 0, REG_DWORD, (const BYTE*)&saved_, sizeof(saved_));
    else
      RegDeleteValueA(key_, "BsOrka");
    RegCloseKey(key_);
  }

 private:
  HKEY key_ = NULL;
  DWORD saved_ = 0;
  bool had_ = false;
};

struct HostRun {
  bool started = false;
  DWORD exitCode = 0;
  std::string output;
};

// Runs the host with an input that stays open (so that the viewer it shares it with
// keeps running) and collects everything written to its output until the host and
// the viewer have both let go of it.
HostRun RunHost(const std::string& commandLine, const std::string& folder) {
  HostRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
  HANDLE inRead = NULL, inWrite = NULL, outRead = NULL, outWrite = NULL;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0)) return run;
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION process = {};
  std::string line = commandLine;
  run.started = CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, 0, NULL, folder.c_str(), &startup, &process);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (run.started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(outRead, buffer, sizeof(buffer), &got, NULL) && got > 0) run.output.append(buffer, got);
    if (WaitForSingleObject(process.hProcess, testsupport::kWaitLimitMs) != WAIT_OBJECT_0)
      TerminateProcess(process.hProcess, 0xDEAD);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(inWrite);
  CloseHandle(outRead);
  return run;
}

std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// The text after a host marker such as "HOST> module ".
std::string HostText(const std::vector<std::string>& lines, const std::string& marker) {
  for (const std::string& line : lines)
    if (line.rfind("HOST> " + marker, 0) == 0) return line.substr(6 + marker.size());
  return std::string();
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/") + 1); }

TEST(WineDisplay, ErrorLinesOfTheModuleAppearInTheViewerItStarts) {
  DisplayFlags flags(0x11);
  std::string folder = winetest::MakeTempFolder("orka-display");
  HostRun run = RunHost("\"" + winetest::SiblingProgram("wine_smoke_host.exe") + "\" display", folder);
  winetest::RemoveFolder(folder);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  std::vector<std::string> lines = OutputLines(run.output);
  EXPECT_EQ(HostText(lines, "done, "), "0 failed checks") << run.output;

  // Started from the module's folder, on the section named as its argument.
  std::string module = HostText(lines, "module ");
  std::string viewer = HostText(lines, "viewer image ");
  ASSERT_FALSE(module.empty()) << run.output;
  EXPECT_EQ(viewer, FolderOf(module) + "QuinBshw.exe") << run.output;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "QuinBshw: showing Local\\QuinBugShow"), lines.end()) << run.output;

  // Each line once, with the time the viewer read it; the second report already
  // knows the display is there.
  const std::string report = "ASSERT> KestrelUnregisterEvent - KestrelEvents.cpp line ";
  std::vector<std::string> shown;
  for (const std::string& line : lines)
    if (line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.' &&
        line.find(report) != std::string::npos)
      shown.push_back(line);
  ASSERT_EQ(shown.size(), 2u) << run.output;
  EXPECT_EQ(shown[0].substr(13, 10), "ORKAKSTR <");
  EXPECT_NE(shown[0].find(" BsPresent=0"), std::string::npos) << shown[0];
  EXPECT_NE(shown[1].find(" BsPresent=1"), std::string::npos) << shown[1];
}

}  // namespace
