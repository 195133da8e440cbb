// The module's platform-facing paths on real Win32: the Windows test host runs the
// module's life cycle under this program's debugger; the checks read the module's
// trace lines from the debugger output and from its log file. The registry values
// that turn those on are set by the suite's fixture ("BsOrka" = 0x5: every line to
// the debugger; "DebugFlags" = 0x2: every line to the log file).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DebugCapture.h"
#include "TestSupport.h"

namespace {

using winetest::DebuggedRun;
using winetest::FindLine;
using winetest::LinesWith;

struct ScenarioRun {
  DebuggedRun run;
  std::string folder;   // the host's current folder (its relative log file lands there)
  std::string logFile;  // content of the log file after the run
};

ScenarioRun RunScenario(const char* scenario) {
  ScenarioRun result;
  result.folder = winetest::MakeTempFolder("orka-wine");
  std::string host = winetest::SiblingProgram("wine_smoke_host.exe");
  result.run = winetest::RunUnderDebugger("\"" + host + "\" " + scenario, result.folder, testsupport::kWaitLimitMs);
  result.logFile = winetest::ReadWholeFile(result.folder + "\\trace.txt");
  return result;
}

std::string Dump(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += "  | " + line;
    if (text.empty() || text.back() != '\n') text += '\n';
  }
  return text;
}

// The number after a host marker such as "HOST> window thread 42".
[[maybe_unused]] DWORD HostNumber(const std::vector<std::string>& lines, const std::string& marker) {
  long at = FindLine(lines, "HOST> " + marker + " ");
  if (at < 0) return 0;
  const std::string& line = lines[static_cast<size_t>(at)];
  return static_cast<DWORD>(strtoul(line.c_str() + line.find(marker) + marker.size(), nullptr, 10));
}

class WineSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_run = new ScenarioRun(RunScenario("run")); }
  static void TearDownTestSuite() {
    winetest::RemoveFolder(s_run->folder);
    delete s_run;
    s_run = nullptr;
  }
  const std::vector<std::string>& Lines() const { return s_run->run.lines; }
  // Lines from the first containing `from` up to the first after it containing `to`.
  std::vector<std::string> Between(const std::string& from, const std::string& to) const {
    long begin = FindLine(Lines(), from);
    long end = begin < 0 ? -1 : FindLine(Lines(), to, begin + 1);
    if (begin < 0 || end < 0) return {};
    return std::vector<std::string>(Lines().begin() + begin, Lines().begin() + end + 1);
  }
  static ScenarioRun* s_run;
};
ScenarioRun* WineSmoke::s_run = nullptr;

TEST_F(WineSmoke, HostRunsTheLifeCycleAndPassesItsOwnChecks) {
  const DebuggedRun& run = s_run->run;
  ASSERT_TRUE(run.bStarted);
  EXPECT_TRUE(run.bEnded) << Dump(run.lines);
  EXPECT_EQ(run.dwCrashCode, 0u) << Dump(run.lines);
  EXPECT_EQ(run.dwExitCode, 0u) << "failed checks of the host:\n" << Dump(LinesWith(run.lines, "HOST> FAILED"));
  EXPECT_GE(FindLine(run.lines, "HOST> done"), 0) << Dump(run.lines);
}

TEST(WineSmokeClient, InitialisationIsRefusedOutsideTheMainProcess) {
  ScenarioRun client = RunScenario("client");
  winetest::RemoveFolder(client.folder);
  ASSERT_TRUE(client.run.bStarted);
  EXPECT_TRUE(client.run.bEnded) << Dump(client.run.lines);
  EXPECT_EQ(client.run.dwCrashCode, 0u) << Dump(client.run.lines);
  EXPECT_EQ(client.run.dwExitCode, 0u) << Dump(client.run.lines);
}

}  // namespace
