// The log file: its settings, how a run starts it, the line format, and writers in
// several threads and processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "DiagFixture.h"
#include "KestrelModule.h"
#include "kwin32/testing.h"

namespace diagtest {
namespace {

const int kLimitMs = (int)testsupport::kWaitLimitMs;

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  time.wMilliseconds = ms;
  return time;
}

// Split at line feeds, this text gives three lines: a bare carriage return, the "LogFile started"
// line and another bare carriage return. That is why the tests below look for the first logged
// line at index 3.
std::string Header(const char* date, const char* time, DWORD flags, DWORD level) {
  char text[256];
  snprintf(text, sizeof(text), "\r\nLogFile started on %s at %s - g_dwDebugFlags:0x%X - g_dwDebugLevel:%X\r\n\r\n",
           date, time, (unsigned)flags, (unsigned)level);
  return text;
}

// Helper processes started meanwhile run on the real clock: a run's first writer
// holds the mutex while it starts the file, and a later writer that gave up waiting
// after a shortened limit could write before the truncation.
class RealTimeForChildren {
 public:
  // Has to be constructed before the children it is meant for, since a child gets a copy of the
  // environment when it is spawned. An unset variable is remembered apart from an empty one, so
  // that the destructor removes it again instead of leaving it empty.
  RealTimeForChildren() {
    const char* scale = getenv("KWIN32_TIME_SCALE");
    if (scale != nullptr) saved_ = scale;
    had_ = scale != nullptr;
    setenv("KWIN32_TIME_SCALE", "1", 1);
  }
  ~RealTimeForChildren() {
    if (had_)
      setenv("KWIN32_TIME_SCALE", saved_.c_str(), 1);
    else
      unsetenv("KWIN32_TIME_SCALE");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

class LogTest : public DiagTest {
 protected:
  void SetUp() override {
    DiagTest::SetUp();
    logFile = PathIn("trace.txt");
  }
  void TearDown() override {
    // The area a test publishes belongs to that test's body and is freed when the body ends, so
    // the global pointer must not be left for later code to follow.
    AtomicStore(g_pDeviceArea, nullptr);
    DiagTest::TearDown();
  }
  // Only stores the settings. In this process they count from the next LoadSettings, so a test
  // calls that afterwards and before its first log line.
  void Configure(DWORD flags, const std::string& file) {
    SetConfigDword("DebugFlags", flags);
    SetConfigText("DebugLogFile", file);
  }
  void Configure(DWORD flags) { Configure(flags, logFile); }
  // Single-digit hour, minute, second and millisecond make the zero padding show: the expected
  // time is 09:05:03.007, not 9:5:3.7.
  void FixTime() {
    SYSTEMTIME now = Time(2026, 12, 22, 9, 5, 3, 7);
    kwin32::SetLocalTimeForTest(&now);
  }
  std::string logFile;
};

// The first write puts the header before the line, and the message's line feed comes out as
// carriage return and line feed. DebugLogWrite adds only the time and process id; the ORKAKSTR
// prefix and thread id come with DebugTrace and DebugError.
TEST_F(LogTest, LineOfAbcFromProcess1234At090503007) {
  Configure(DEBUG_LOG_TO_FILE);
  LoadSettings();
  FixTime();
  kwin32::SetProcessIdForTest(1234);
  DebugLogWrite("abc\n");
  EXPECT_EQ(ReadFile(logFile), Header("12/22/2026", "09:05:03", 0x2, DEBUG_DEFAULT_LEVEL) +
                                   "09:05:03.007 [1234] abc\r\n");
}

TEST_F(LogTest, TracedLinesGoToTheFileWithTheirPrefix) {
  Configure(DEBUG_LOG_TO_FILE);
  LoadSettings();
  FixTime();
  kwin32::SetProcessIdForTest(77);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - Entry.\n");
  // This message has no line feed of its own, unlike the one before, yet both must come out as one
  // ended line.
  DebugError("KestrelControl - Exit %08X.", 0x80000001u);
  char id[16];
  // The thread id is padded to at least four digits, so 77 would show as 0077, while a longer id
  // keeps all its digits.
  snprintf(id, sizeof(id), "%04d", (int)GetCurrentThreadId());
  std::vector<std::string> lines = SplitLines(ReadFile(logFile));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], std::string("09:05:03.007 [77] ORKAKSTR <") + id + "> KestrelControl - Entry.\r");
  EXPECT_EQ(lines[4], std::string("09:05:03.007 [77] ORKAKSTR <") + id + "> KestrelControl - Exit 80000001.\r");
}

TEST_F(LogTest, HeaderShowsTheHostsSharedLevelOnceItsAreaIsKnown) {
  Configure(DEBUG_LOG_TO_FILE);
  // Differs from the level in the area, so the header shows which of the two was used.
  SetConfigDword("DebugLevel", 0xFFFFFFFF);
  LoadSettings();
  FixTime();
  auto area = std::make_unique<tDeviceArea>();
  area->ulTraceLevel = 0x1234;
  // Published after the settings are loaded but before the first write, because the header is made
  // with that write and takes the level then.
  AtomicStore(g_pDeviceArea, area.get());
  DebugLogWrite("x\n");
  std::string content = ReadFile(logFile);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(content.rfind(Header("12/22/2026", "09:05:03", 0x2, 0x1234), 0), 0u) << content;
}

// One way for a run to begin: the flags, whether a log file is already there, and what must have
// become of it after one line. When a previous file exists, its text is either dropped, continued
// or moved aside.
struct StartCase {
  const char* label;
  DWORD flags;
  bool previousFile;
  bool header;        // the file starts anew with the header
  bool keepsOld;      // the old content is continued
  bool movedAside;    // the old content is under the time-stamped name
};

class LogStartTest : public LogTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(LogStartTest, FirstWriterOfARun) {
  const StartCase& c = GetParam();
  if (c.previousFile) WriteTextFile(logFile, "old run\r\n");
  Configure(c.flags);
  LoadSettings();
  FixTime();
  kwin32::SetProcessIdForTest(5);
  DebugLogWrite("new\n");

  // Built in file order: kept text, header, new line. For 0x6 with a previous file that is "old
  // run" followed directly by the new line; for 0x2 it is the header and the new line.
  std::string expected = std::string(c.keepsOld ? "old run\r\n" : "") +
                         (c.header ? Header("12/22/2026", "09:05:03", c.flags, DEBUG_DEFAULT_LEVEL) : "") +
                         "09:05:03.007 [5] new\r\n";
  EXPECT_EQ(ReadFile(logFile), expected) << c.label;
  // The stamp follows the whole name, extension included, and brings its own .txt. Its absence is
  // checked as well, so a case that should move nothing fails if a stamped file turns up.
  std::string stamped = logFile + "-12-22-2026-09-05-03.txt";
  EXPECT_EQ(FileExists(stamped), c.movedAside) << c.label;
  if (c.movedAside) {
    EXPECT_EQ(ReadFile(stamped), "old run\r\n");
  }
}

// The flags combine as bits. Beside 0x2, which logs to the file, 0x4 continues an existing file
// without a header and 0x8 moves it aside first. With both set (0xE) 0x4 wins: the old text stays
// in place and no stamped file appears.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogStartTest,
    ::testing::Values(StartCase{"0x2 truncates", 0x2, true, true, false, false},
                      StartCase{"0x2 without a file", 0x2, false, true, false, false},
                      StartCase{"0x6 continues without header", 0x6, true, false, true, false},
                      StartCase{"0x6 without a file", 0x6, false, false, false, false},
                      StartCase{"0xA keeps the old file aside", 0xA, true, true, false, true},
                      StartCase{"0xA without a file", 0xA, false, true, false, false},
                      StartCase{"0xE appends, nothing moved", 0xE, true, false, true, false}));

TEST_F(LogTest, KeptFileWhoseStampedNameWouldNotFitStaysAndIsContinued) {
  // The stamp adds 24 characters: together they pass the 259 a name may have.
  std::string longName = PathIn(std::string(250 - Folder().size() - 1, 'n'));
  // The folder, a separator and the n's make 250 characters; with the stamp it would be 250 + 24 =
  // 274, past the limit of 259.
  ASSERT_EQ(longName.size(), 250u);
  WriteTextFile(longName, "old run\r\n");
  Configure(0xA, longName);
  LoadSettings();
  FixTime();
  kwin32::SetProcessIdForTest(5);
  DebugLogWrite("new\n");
  // Unlike the 0x4 cases, the header is written here, after the old text: the move failed, but the
  // run still starts as a new one.
  EXPECT_EQ(ReadFile(longName),
            "old run\r\n" + Header("12/22/2026", "09:05:03", 0xA, DEBUG_DEFAULT_LEVEL) + "09:05:03.007 [5] new\r\n");
}

TEST_F(LogTest, MissingFolderLosesLinesSilentlyUntilItExists) {
  testsupport::TraceCapture capture;
  std::string folder = PathIn("later");
  Configure(DEBUG_LOG_TO_FILE, folder + "/trace.txt");
  LoadSettings();
  FixTime();
  kwin32::SetProcessIdForTest(9);
  DebugTrace(DEBUG_FLAG_MODULE, "lost\n");
  DebugError("lost too\n");
  // Both lines still reach the trace output, so a log file that cannot be opened costs only the
  // copy in the file.
  EXPECT_EQ(capture.Lines().size(), 2u);
  // Logging must not create the folder itself.
  EXPECT_FALSE(FileExists(folder));

  // The next line tries again; the run had its first writer already.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  DebugLogWrite("kept\n");
  // No header is expected, because the first lost line already used up the run's one chance to
  // write it.
  EXPECT_EQ(ReadFile(folder + "/trace.txt"), "09:05:03.007 [9] kept\r\n");
}

TEST_F(LogTest, OverLongLineEndsWithCarriageReturnAndLineFeed) {
  Configure(DEBUG_LOG_TO_FILE);
  LoadSettings();
  std::string message(3000, 'y');
  // The message has no line feed, so the line ending can only come from the logger. How many of
  // the 3000 characters are kept is not checked here.
  DebugTrace(DEBUG_FLAG_MODULE, "%s", message.c_str());
  std::vector<std::string> lines = SplitLines(ReadFile(logFile));
  // Three header lines and one more: the long message must not be spread over several lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3].back(), '\r');
  EXPECT_NE(lines[3].find("yyyy\r"), std::string::npos);
}

// A stored value and the file name that must come of it. The bytes are stored exactly as given, so
// a terminating zero is there only where the case counts it in, as in std::string("a.log\0", 6).
struct LogNameCase {
  const char* label;
  DWORD type;
  std::string bytes;
  std::string name;
};

class LogNameTest : public DiagTest, public ::testing::WithParamInterface<LogNameCase> {};

TEST_P(LogNameTest, NameIsTheTextOfTheValue) {
  const LogNameCase& c = GetParam();
  SetConfigBytes("DebugLogFile", c.type, c.bytes.data(), (DWORD)c.bytes.size());
  LoadSettings();
  // The global is read up to its zero, so the case with 260 characters also needs a terminator
  // after the last of them.
  EXPECT_EQ(std::string(g_sDebugLogFile), c.name) << c.label;
}

// Both text types are accepted, with or without a zero. A value that is too long or of another
// type falls back to "trace.txt" instead of being cut or converted: 260 bytes still fit, 261 do
// not. "f.lo" has four bytes so that it is a number of the proper size.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogNameTest,
    ::testing::Values(LogNameCase{"with its zero", REG_SZ, std::string("a.log\0", 6), "a.log"},
                      LogNameCase{"without a zero", REG_SZ, "b.log", "b.log"},
                      LogNameCase{"260 bytes without a zero", REG_SZ, std::string(260, 'c'), std::string(260, 'c')},
                      LogNameCase{"too long", REG_SZ, std::string(261, 'd'), "trace.txt"},
                      LogNameCase{"expandable text", REG_EXPAND_SZ, std::string("e.log\0", 6), "e.log"},
                      LogNameCase{"a number", REG_DWORD, std::string("f.lo", 4), "trace.txt"},
                      LogNameCase{"bytes", REG_BINARY, std::string("g.log\0", 6), "trace.txt"}));

// Checks a log written by several writers at once. The pattern must capture the writer in group 1
// and its line number in group 2, and has to match the whole line, so two lines run together or
// one torn apart fail. Numbers are expected to count from 0 for each writer, while lines of
// different writers may mix freely.
void ExpectIntactLines(const std::vector<std::string>& lines, const std::regex& pattern, int writers, int perWriter,
                       size_t firstLine) {
  // Catches lost and additional lines before any is parsed: 8 threads with 500 lines after a
  // 3-line header must give 4003.
  ASSERT_EQ(lines.size(), firstLine + (size_t)writers * (size_t)perWriter);
  std::map<std::string, int> next;
  for (size_t i = firstLine; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, pattern)) << "line " << i << ": " << lines[i];
    // Each writer's lines stay in its own order.
    EXPECT_EQ(std::stoi(match[2].str()), next[match[1].str()]++) << lines[i];
  }
  EXPECT_EQ(next.size(), (size_t)writers);
}

TEST_F(LogTest, ThreadsOfOneProcessWriteWholeLines) {
  Configure(DEBUG_LOG_TO_FILE);
  LoadSettings();
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) DebugTrace(DEBUG_FLAG_MODULE, "thread %d line %d\n", t, i);
    });
  for (std::thread& thread : threads) thread.join();
  // The thread number is matched as a single digit, which holds for up to ten threads; beyond that
  // the pattern has to change with kThreads.
  std::regex pattern(R"(\d\d:\d\d:\d\d\.\d{3} \[\d+\] ORKAKSTR <\d{4,}> thread (\d) line (\d+)\r)");
  ExpectIntactLines(SplitLines(ReadFile(logFile)), pattern, kThreads, kLines, 3);
}

TEST_F(LogTest, SecondProcessOfARunAppendsWithoutHeader) {
  WriteTextFile(logFile, "old run\r\n");
  Configure(DEBUG_LOG_TO_FILE);
  RealTimeForChildren realTime;
  // The first helper is held at its input after its two lines, so the second one joins a run that
  // is already going. This process writes no log line itself and so cannot become the first
  // writer.
  ChildProcess first({HelperPath(), "log", "first", "2", "hold"});
  ASSERT_TRUE(first.WaitForLine("logged", kLimitMs));
  ChildProcess second({HelperPath(), "log", "second", "2"});
  ASSERT_EQ(second.WaitForExit(kLimitMs), 0);
  // Released only after the second helper has ended, which fixes the place of "first after" as the
  // last line.
  first.Release();
  ASSERT_TRUE(first.WaitForLine("done", kLimitMs));
  ASSERT_EQ(first.WaitForExit(kLimitMs), 0);

  std::vector<std::string> lines = SplitLines(ReadFile(logFile));
  // Three header lines, two from each helper and the one after the release; "old run" is gone, as
  // 0x2 truncates.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "\r");
  EXPECT_EQ(lines[1].rfind("LogFile started on ", 0), 0u);
  EXPECT_EQ(lines[2], "\r");
  const char* texts[] = {"first 0", "first 1", "second 0", "second 1", "first after"};
  for (int i = 0; i < 5; ++i) {
    std::string suffix = std::string("> ") + texts[i] + "\r";
    // Only the end is compared, since time, process id and thread id differ from run to run.
    EXPECT_EQ(lines[3 + i].substr(lines[3 + i].size() - suffix.size()), suffix) << lines[3 + i];
  }
}

TEST_F(LogTest, EightProcessesLeaveEveryLineIntact) {
  Configure(DEBUG_LOG_TO_FILE);
  constexpr int kProcesses = 8;
  constexpr int kLines = 10000;
  RealTimeForChildren realTime;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p)
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{HelperPath(), "log", "writer" + std::to_string(p), std::to_string(kLines)}));
  // The children run side by side and are merely collected in turn, so the limit counts anew for
  // each one from the moment its wait begins.
  for (auto& child : children) ASSERT_EQ(child->WaitForExit(240000), 0);

  std::vector<std::string> lines = SplitLines(ReadFile(logFile));
  std::regex pattern(R"(\d\d:\d\d:\d\d\.\d{3} \[\d+\] ORKAKSTR <\d{4,}> (writer\d) (\d+)\r)");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].rfind("LogFile started on ", 0), 0u);
  // 3 + 8 * 10000 = 80003 lines are expected. A second header or a truncation by a later process
  // would upset the count or the pattern.
  ExpectIntactLines(lines, pattern, kProcesses, kLines, 3);
}

TEST_F(LogTest, MutexAbandonedByAnotherProcessIsTakenAndUsedOn) {
  Configure(DEBUG_LOG_TO_FILE);
  LoadSettings();
  // Written first, so that this process has already logged under the mutex and started the file
  // before the helper takes it.
  DebugTrace(DEBUG_FLAG_MODULE, "before\n");
  {
    ChildProcess taker({HelperPath(), "mutex-take", "ORKA_LogFileMutex", "die"});
    ASSERT_TRUE(taker.WaitForLine("took 0", kLimitMs));
    taker.Release();
    // The helper must have ended before the next line is written; until then the mutex would be
    // held, not abandoned.
    ASSERT_EQ(taker.WaitForExit(kLimitMs), 0);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "after\n");
  // Still used, and released after each line: another process gets it at once.
  ChildProcess next({HelperPath(), "mutex-take", "ORKA_LogFileMutex"});
  EXPECT_TRUE(next.WaitForLine("took 0", kLimitMs));
  next.Release();
  EXPECT_EQ(next.WaitForExit(kLimitMs), 0);
  std::vector<std::string> lines = SplitLines(ReadFile(logFile));
  // Header, "before" and "after": meeting the abandoned mutex neither loses the line nor starts
  // the file again.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[3].find("> before\r"), std::string::npos);
  EXPECT_NE(lines[4].find("> after\r"), std::string::npos);
}

}  // namespace
}  // namespace diagtest
