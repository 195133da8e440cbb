// The module's platform-facing paths on real Win32: the Windows test host runs the
// module's life cycle under this program's debugger; the checks read the module's
// trace lines from the debugger output and from its log file. The registry values
// that turn those on are set by the suite's fixture ("BsOrka" = 0x5: every line to
// the debugger; "DebugFlags" = 0x2: every line to the log file).
#include <gtest/gtest.h>

#include <cstring>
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
    if (line.empty() || line.back() != '\n') text += '\n';
  }
  return text;
}

// The number after a host marker such as "HOST> window thread 42".
DWORD HostNumber(const std::vector<std::string>& lines, const std::string& marker) {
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

TEST_F(WineSmoke, TraceLinesReachTheDebuggerFromTheCallingThreads) {
  DWORD windowThread = HostNumber(Lines(), "window thread");
  ASSERT_NE(windowThread, 0u) << Dump(Lines());
  long entry = FindLine(Lines(), "KestrelMainInit - Entry.");
  long exit = FindLine(Lines(), "KestrelMainInit - Exit.", entry + 1);
  ASSERT_GE(entry, 0) << Dump(Lines());
  ASSERT_GT(exit, entry) << Dump(Lines());
  EXPECT_EQ(winetest::TraceLineThread(Lines()[entry]), windowThread) << Lines()[entry];
  EXPECT_LT(exit, FindLine(Lines(), "HOST> init returned 1")) << "init traced after it returned";
  // A failed window, class notification or HID class registration asserts.
  std::vector<std::string> init(Lines().begin() + entry, Lines().begin() + exit + 1);
  EXPECT_TRUE(LinesWith(init, "ASSERT>").empty()) << Dump(init);
}

// The handle in "... - %08X - Error=%d." result lines, or -1 when the line has none.
long long ResultHandle(const std::string& line, const std::string& name) {
  size_t at = line.find(name + " - ");
  if (at == std::string::npos) return -1;
  const char* text = line.c_str() + at + name.size() + 3;
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 16);
  return end == text + 8 && strncmp(end, " - Error=", 9) == 0 ? static_cast<long long>(value) : -1;
}

TEST_F(WineSmoke, InitRegistersTheWatchedClassesWithTheSystem) {
  std::vector<std::string> init = Between("KestrelMainInit - Entry.", "KestrelMainInit - Exit.");
  ASSERT_FALSE(init.empty()) << Dump(Lines());
  const std::string name = "WndRegisterClassChangeNotifications";
  // The filter driver's class, the receiver driver's class and, as the host offers
  // HID support, the platform's HID class.
  EXPECT_EQ(LinesWith(init, name + " - Entry.").size(), 3u) << Dump(init);
  EXPECT_GE(FindLine(init, "GUID_CLASS_QUINTEL_USB_KBD\n"), 0) << Dump(init);
  EXPECT_GE(FindLine(init, "GUID_CLASS_QUINTEL_USB_KEYBOARD\n"), 0) << Dump(init);
  size_t results = 0;
  for (const std::string& line : LinesWith(init, name + " - ")) {
    long long handle = ResultHandle(line, name);
    if (handle < 0) continue;
    ++results;
    EXPECT_NE(handle, 0) << "the system refused a registration: " << line;
  }
  EXPECT_EQ(results, 3u) << Dump(init);

  // Exit gives all three back, and the system accepts each.
  std::vector<std::string> exit = Between("HOST> exit", "HOST> exit done");
  EXPECT_EQ(LinesWith(exit, "WndUnregisterDeviceChangeNotifications - 1 - ").size(), 3u) << Dump(exit);
}

// Init queues the PS/2 start; the system has no i8042 filter driver of ours, so the
// start, on the host's work-item thread, finds none and opens nothing.
TEST_F(WineSmoke, ThePS2StartRunsOnTheWorkItemThreadAndFindsNoDriver) {
  DWORD worker = HostNumber(Lines(), "work-item thread");
  ASSERT_NE(worker, 0u) << Dump(Lines());
  long start = FindLine(Lines(), "PS2KbdStartThread - Entry.");
  ASSERT_GE(start, 0) << Dump(Lines());
  EXPECT_EQ(winetest::TraceLineThread(Lines()[start]), worker) << Lines()[start];
  long none = FindLine(Lines(), "PS2KbdStartThread - No Keyboard Driver Interface.", start + 1);
  ASSERT_GT(none, start) << Dump(Lines());
  EXPECT_EQ(winetest::TraceLineThread(Lines()[none]), worker) << Lines()[none];
  EXPECT_LT(FindLine(Lines(), "PS2KbdStartThread - Found a PS/2 keyboard driver."), 0);
  // The stops of disconnect and exit find the link closed.
  EXPECT_TRUE(LinesWith(Lines(), "KestrelMainExit - Unregister PS/2").empty());
  EXPECT_GE(LinesWith(Lines(), "PS2KbdStop - Exit.").size(), 2u) << Dump(Lines());
}

TEST_F(WineSmoke, ControlAnswersEveryCode) {
  struct Case {
    const char* code;
    const char* word;  // the control's own trace, none for an unknown code
    int result;
  };
  const Case cases[] = {
      {"0x0", nullptr, 1},
      {"0x1", "KestrelControl - RESUME.", 1},
      {"0x2", "KestrelControl - SUSPEND.", 1},
      {"0x3", "KestrelControl - DISCONNECT.", 1},
      {"0x4", "KestrelControl - CONNECT.", 1},
      {"0x5", "KestrelControl - REFRESH.", 1},
      {"0x6", nullptr, 0},
      {"0xFFFFFFFF", nullptr, 0},
      {"0x7FFFFFFF", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string entryText = std::string("KestrelControl( ") + c.code + " ) - Entry.";
    long entry = FindLine(Lines(), entryText);
    ASSERT_GE(entry, 0) << entryText << "\n" << Dump(Lines());
    long exit = FindLine(Lines(), "KestrelControl - Exit ", entry + 1);
    ASSERT_GT(exit, entry) << entryText;
    EXPECT_NE(Lines()[exit].find("KestrelControl - Exit " + std::to_string(c.result) + "."), std::string::npos)
        << entryText << " -> " << Lines()[exit];
    if (c.word != nullptr) {
      long word = FindLine(Lines(), c.word, entry + 1);
      EXPECT_TRUE(word > entry && word < exit) << c.word;
    } else {
      std::vector<std::string> inside(Lines().begin() + entry + 1, Lines().begin() + exit);
      EXPECT_TRUE(LinesWith(inside, "KestrelControl - ").empty()) << entryText << "\n" << Dump(inside);
    }
  }
}

TEST_F(WineSmoke, ExitPostsCloseAndTheWindowGoesWhileTheHostPumps) {
  std::vector<std::string> exit = Between("HOST> exit", "HOST> exit done");
  ASSERT_FALSE(exit.empty()) << Dump(Lines());
  long entry = FindLine(exit, "KestrelMainExit - Entry.");
  long close = FindLine(exit, "KestrelMainExit - Posting WM_CLOSE.", entry + 1);
  long done = FindLine(exit, "KestrelMainExit - Exit.", close + 1);
  EXPECT_GE(entry, 0) << Dump(exit);
  EXPECT_GT(close, entry) << Dump(exit);
  EXPECT_GT(done, close) << Dump(exit);
  EXPECT_TRUE(LinesWith(exit, "ASSERT>").empty()) << Dump(exit);
}

TEST_F(WineSmoke, LogFileHoldsEveryLineOfTheDebuggerOutput) {
  const std::string& log = s_run->logFile;
  ASSERT_FALSE(log.empty()) << "no trace.txt in " << s_run->folder;
  EXPECT_EQ(log.rfind("\r\nLogFile started on ", 0), 0u) << log.substr(0, 200);
  size_t checked = 0;
  for (const std::string& line : Lines()) {
    if (line.rfind("HOST> ", 0) == 0 || line.empty()) continue;
    // Each line ends in CR LF in the file, after the time and "[pid] ".
    std::string text = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
    EXPECT_NE(log.find("] " + text + "\r\n"), std::string::npos) << text;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

TEST(WineSmokeTwice, ASecondLifeCycleInTheSameProcessGetsItsWindowAgain) {
  ScenarioRun twice = RunScenario("twice");
  winetest::RemoveFolder(twice.folder);
  ASSERT_TRUE(twice.run.bStarted);
  EXPECT_TRUE(twice.run.bEnded) << Dump(twice.run.lines);
  EXPECT_EQ(twice.run.dwCrashCode, 0u) << Dump(twice.run.lines);
  EXPECT_EQ(twice.run.dwExitCode, 0u) << "failed checks of the host:\n"
                                      << Dump(LinesWith(twice.run.lines, "HOST> FAILED"));
  EXPECT_EQ(LinesWith(twice.run.lines, "HOST> init returned 1").size(), 2u) << Dump(twice.run.lines);
  EXPECT_EQ(LinesWith(twice.run.lines, "KestrelMainExit - Posting WM_CLOSE.").size(), 2u) << Dump(twice.run.lines);
}

TEST(WineSmokeClient, InitialisationIsRefusedOutsideTheMainProcess) {
  ScenarioRun client = RunScenario("client");
  winetest::RemoveFolder(client.folder);
  ASSERT_TRUE(client.run.bStarted);
  EXPECT_TRUE(client.run.bEnded) << Dump(client.run.lines);
  EXPECT_EQ(client.run.dwCrashCode, 0u) << Dump(client.run.lines);
  EXPECT_EQ(client.run.dwExitCode, 0u) << Dump(client.run.lines);
  EXPECT_GE(FindLine(client.run.lines, "KestrelMainInit - NOT MAIN PROCESS."), 0) << Dump(client.run.lines);
}

}  // namespace
