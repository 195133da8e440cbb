// Trace lines: filtering, prefix, function names, line end, destinations, assertions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "DebugDisplay.h"
#include "DiagFixture.h"
#include "KestrelModule.h"
#include "Worker.h"
#include "kwin32/testing.h"

namespace diagtest {
namespace {

// Builds the expected start of a line from the calling thread's id, so it only fits lines traced
// on that same thread. The id is padded to at least four digits: 42 gives "ORKAKSTR <0042> ".
std::string Prefix(const char* module = "ORKAKSTR") {
  char text[64];
  snprintf(text, sizeof(text), "%s <%04d> ", module, (int)GetCurrentThreadId());
  return text;
}

// The capture lives as long as the fixture object, so it is in place before SetUp runs. It
// receives processed lines even when neither the debugger nor a log file takes them.
class TraceTest : public DiagTest {
 protected:
  testsupport::TraceCapture capture;
};

TEST_F(TraceTest, WithoutRegistryValuesNothingIsWrittenAnywhere) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The default log name has no folder, so a log written by mistake would land in the current
  // directory. Moving into the case's folder makes the check for trace.txt look in the right
  // place.
  ASSERT_EQ(chdir(Folder().c_str()), 0);
  LoadSettings();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelMainInit - Entry.\n");
  DebugError("KestrelMainInit - failed.\n");
  ASSERT(FALSE);
  EXPECT_EQ(chdir(previous), 0);

  EXPECT_EQ(AtomicLoad(g_dwDebugLevel), DEBUG_DEFAULT_LEVEL);
  EXPECT_EQ(AtomicLoad(g_dwDebugFlags), 1u);
  EXPECT_EQ(AtomicLoad(g_dwBsFlags), 0u);
  EXPECT_STREQ(g_sDebugLogFile, "trace.txt");
  EXPECT_TRUE(kwin32::DebugOutputLines().empty());
  EXPECT_FALSE(FileExists(PathIn("trace.txt")));
  EXPECT_EQ(capture.Lines().size(), 3u);  // processed, only nowhere to go
}

// One setting of the per-user display value and what must follow from it. With present false no
// value is written at all, and value and type are ignored.
struct DisplayFlagsCase {
  const char* label;
  bool present;
  DWORD value;
  DWORD type;
  bool moduleLineShown;
  bool errorLineShown;
  BOOL functionTraces;
};

class DisplayFlagsTest : public TraceTest, public ::testing::WithParamInterface<DisplayFlagsCase> {};

// The flags are read with the first processed line, which already goes where they say.
TEST_P(DisplayFlagsTest, ChooseTheLinesForTheDebugger) {
  const DisplayFlagsCase& c = GetParam();
  if (c.present) SetDisplayFlags(c.value, c.type);
  LoadSettings();
  EXPECT_TRUE(AtomicLoad(g_bFunctionTrace));  // until the flags are read
  DebugTrace(DEBUG_FLAG_MODULE, "module line\n");
  DebugError("error line\n");

  std::vector<std::string> shown = kwin32::DebugOutputLines();
  // Compares whole lines, so a wrong prefix, a stray function name or a missing line feed counts
  // as not shown.
  auto has = [&](const std::string& line) {
    for (const std::string& s : shown)
      if (s == line) return true;
    return false;
  };
  EXPECT_EQ(has(Prefix() + "module line\n"), c.moduleLineShown) << c.label;
  EXPECT_EQ(has(Prefix() + "error line\n"), c.errorLineShown) << c.label;
  // Beside them only the display's own function traces, when those are wanted.
  size_t others = 0;
  // The prefix ends in "> ", so "> Bs" finds lines whose function name begins with Bs. They are
  // left out of the count because the function trace cases expect neither of the two test lines.
  for (const std::string& s : shown)
    if (s.find("> Bs") == std::string::npos) ++others;
  EXPECT_EQ(others, (size_t)c.moduleLineShown + (size_t)c.errorLineShown) << c.label;
  EXPECT_EQ(AtomicLoad(g_bFunctionTrace), c.functionTraces) << c.label;
}

// Function traces are expected with 0x4, 0x40 and 0x400 but not with 0x1 or 0x10. The last case
// stores the same 0x5 as the "both" case under another type and must behave as if no value
// existed.
INSTANTIATE_TEST_SUITE_P(
    Cases, DisplayFlagsTest,
    ::testing::Values(DisplayFlagsCase{"no value", false, 0, REG_DWORD, false, false, FALSE},
                      DisplayFlagsCase{"0x4 others only", true, 0x4, REG_DWORD, true, false, TRUE},
                      DisplayFlagsCase{"0x1 errors only", true, 0x1, REG_DWORD, false, true, FALSE},
                      DisplayFlagsCase{"0x5 both", true, 0x5, REG_DWORD, true, true, TRUE},
                      DisplayFlagsCase{"0x10 display only", true, 0x10, REG_DWORD, false, false, FALSE},
                      DisplayFlagsCase{"0x40 function traces", true, 0x40, REG_DWORD, false, false, TRUE},
                      DisplayFlagsCase{"0x400 function traces", true, 0x400, REG_DWORD, false, false, TRUE},
                      DisplayFlagsCase{"not a REG_DWORD", true, 0x5, REG_BINARY, false, false, FALSE}));

// The three flags used first are outside the default level. Their arguments must not even be
// evaluated, which count() would reveal, and the name announced before them must wait for the
// first line that passes the filter.
TEST_F(TraceTest, FilteredLineEvaluatesNothingAndKeepsTheAnnouncedName) {
  LoadSettings();
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  DebugEnterFunction("ListGetFirst");
  DebugTrace(DEBUG_FLAG_LIST, "ListGetFirst - %d\n", count());
  DebugTrace(DEBUG_FLAG_FIFO, "FifoAdd - %d\n", count());
  DebugTrace(DEBUG_FLAG_SYNCH, "CriticalRegionEnter - %d\n", count());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(capture.Lines().empty());

  DebugTrace(DEBUG_FLAG_MODULE, "processed\n");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], Prefix() + "ListGetFirst - processed\n");
}

// The configured value replaces the default mask instead of adding to it: with only the list bit
// set, module lines and even errors are dropped.
TEST_F(TraceTest, DebugLevelValueSetsTheMask) {
  SetConfigDword("DebugLevel", DEBUG_FLAG_LIST);
  LoadSettings();
  DebugTrace(DEBUG_FLAG_LIST, "list line\n");
  DebugTrace(DEBUG_FLAG_MODULE, "module line\n");
  DebugError("error line\n");
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], Prefix() + "list line\n");
  EXPECT_EQ(AtomicLoad(g_dwDebugSharedLevel), DEBUG_FLAG_LIST);
}

// One line is traced on each side of LoadSettings, since the module name passed to DebugInit must
// affect only the lines that follow it.
TEST_F(TraceTest, ModuleNameIsOrkaUntilInitialised) {
  DebugTrace(DEBUG_FLAG_MODULE, "before\n");
  LoadSettings();
  DebugTrace(DEBUG_FLAG_MODULE, "after\n");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Prefix("ORKA") + "before\n");
  EXPECT_EQ(lines[1], Prefix("ORKAKSTR") + "after\n");
}

TEST_F(TraceTest, AnnouncedNameGoesWithTheNextLineOnly) {
  LoadSettings();
  // The order of the chain matters: the name is announced only if a function trace is wanted, so
  // no unused name is left behind for some later line. DebugEnterFunction has to return true for
  // the trace to follow.
  if (DebugFunctionTraceWanted() && DebugEnterFunction("BsCreateEvent")) DebugFunctionTrace("enter, BsEvent=0x%x", 0u);
  DebugFunctionTrace("exit");
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Prefix() + "BsCreateEvent - enter, BsEvent=0x0\n");
  EXPECT_EQ(lines[1], Prefix() + "exit\n");
}

// Shows that ten threads can have a name pending at once and that the next one evicts the entry
// that was used longest ago.
TEST_F(TraceTest, EleventhAnnouncingThreadTakesTheLeastRecentlyUsedEntry) {
  LoadSettings();
  static constexpr const char* kNames[] = {"F0", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10"};
  std::vector<std::unique_ptr<Worker>> workers;
  // All eleven workers are kept alive to the end, so each keeps a thread id of its own and its
  // entry cannot be confused with another's.
  for (int i = 0; i < 11; ++i) workers.push_back(std::make_unique<Worker>());
  // Thread 0 announces first, then 1..9; thread 1 announces once more, so thread 0
  // is the least recent when thread 10 comes.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(workers[i]->Do([i] { DebugEnterFunction(kNames[i]); }));
  // From oldest to newest the entries now belong to threads 0, 2 to 9, and 1. Evicting by first
  // use or by last use would give the same victim, but thread 1 must still have its name
  // afterwards.
  ASSERT_TRUE(workers[1]->Do([] { DebugEnterFunction(kNames[1]); }));
  ASSERT_TRUE(workers[10]->Do([] { DebugEnterFunction(kNames[10]); }));
  // The workers trace one after another, so line i in the capture comes from thread i.
  for (int i = 0; i < 11; ++i)
    ASSERT_TRUE(workers[i]->Do([i] { DebugTrace(DEBUG_FLAG_MODULE, "line of %d\n", i); }));

  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 11u);
  // Thread 0 lost its entry, so its line must carry no name at all, in particular not F10.
  EXPECT_EQ(lines[0].find(" - "), std::string::npos) << lines[0];
  for (int i = 1; i < 11; ++i) {
    // The search starts at the end of the prefix because the worker's id is not known here.
    std::string expected = std::string("> ") + kNames[i] + " - line of " + std::to_string(i) + "\n";
    EXPECT_NE(lines[i].find(expected), std::string::npos) << lines[i];
  }
}

// A name waits for its own thread's next line, whatever other threads trace with
// and without names of their own meanwhile, and goes with that line.
TEST_F(TraceTest, AnAnnouncedNameWaitsForItsThreadsNextLine) {
  LoadSettings();
  Worker announcer, other;
  ASSERT_TRUE(announcer.Do([] { DebugEnterFunction("Announced"); }));
  ASSERT_TRUE(other.Do([] { DebugTrace(DEBUG_FLAG_MODULE, "other plain\n"); }));
  ASSERT_TRUE(other.Do([] {
    DebugEnterFunction("Other");
    DebugTrace(DEBUG_FLAG_MODULE, "other named\n");
    DebugTrace(DEBUG_FLAG_MODULE, "other plain again\n");
  }));
  ASSERT_TRUE(announcer.Do([] {
    DebugTrace(DEBUG_FLAG_MODULE, "announcer named\n");
    DebugTrace(DEBUG_FLAG_MODULE, "announcer plain\n");
  }));
  const char* const expected[] = {"> other plain\n", "> Other - other named\n", "> other plain again\n",
                                  "> Announced - announcer named\n", "> announcer plain\n"};
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
}

struct LineEndCase {
  const char* message;
  const char* line;
};

class LineEndTest : public TraceTest, public ::testing::WithParamInterface<LineEndCase> {};

// A line feed is added only when the message does not already end with one. "abc" and "abc\n" give
// the same line, while "a\n\n" keeps both of its own and an inner one is left alone.
TEST_P(LineEndTest, EndsWithExactlyOneLineFeed) {
  LoadSettings();
  // The message goes through "%s" so that its text is not itself taken as a format.
  DebugTraceLine(DEBUG_FLAG_MODULE, "%s", GetParam().message);
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0], Prefix() + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineEndTest,
                         ::testing::Values(LineEndCase{"abc", "abc\n"}, LineEndCase{"abc\n", "abc\n"},
                                           LineEndCase{"", "\n"}, LineEndCase{"a\n\n", "a\n\n"},
                                           LineEndCase{"a\nb", "a\nb\n"}));

// The 2000 characters exceed the line buffer. The cut must come out of the message, leaving
// prefix, function name and final line feed whole.
TEST_F(TraceTest, OverLongMessageIsCutSoThatTheLineEndsStillFit) {
  LoadSettings();
  std::string message(2000, 'x');
  DebugEnterFunction("KestrelDeviceControl");
  DebugTrace(DEBUG_FLAG_MODULE, "%s\n", message.c_str());
  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string line = capture.Lines()[0];
  // Room for the log file's carriage return and the terminating zero.
  EXPECT_EQ(line.size(), (size_t)DEBUG_LINE_SIZE - 2);
  EXPECT_EQ(line.rfind(Prefix() + "KestrelDeviceControl - xxx", 0), 0u);
  EXPECT_EQ(line.back(), '\n');
  // Starting after the " - " separator, the first character that is not an x must be the last one
  // of the line, so nothing but message text stands before the line feed.
  EXPECT_EQ(line.find_first_not_of('x', line.find(" - ") + 3), line.size() - 1);
}

TEST_F(TraceTest, FailedAssertionReportsAndGoesOn) {
  LoadSettings();
  int ran = 0;
  int a = 1, b = 2;
  // This is the module's own ASSERT, which reports and continues. The statement below computes
  // this line's number as __LINE__ - 1, so nothing, not even a comment, may be put between the
  // two.
  ASSERT(a == b);
  int line = __LINE__ - 1;
  ++ran;
  // A condition that holds writes nothing, which is why only two lines are expected for three
  // assertions.
  ASSERT(a != b);
  // The line number is again taken from the statement directly below, so the two must stay
  // adjacent.
  ASSERT(FALSE);
  int falseLine = __LINE__ - 1;
  ++ran;
  EXPECT_EQ(ran, 2);
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // TestBody is the method that the gtest macro generates around this code. The condition appears
  // as its source text, so the second report reads FALSE and not 0.
  EXPECT_EQ(lines[0], Prefix() + "ASSERT> TestBody - DebugTraceTest.cpp line " + std::to_string(line) +
                          ": a == b BsPresent=0\n");
  EXPECT_EQ(lines[1], Prefix() + "ASSERT> TestBody - DebugTraceTest.cpp line " + std::to_string(falseLine) +
                          ": FALSE BsPresent=0\n");
}

TEST_F(TraceTest, VerifyYieldsItsVerdictAndReportsLikeAssert) {
  LoadSettings();
  int evaluated = 0;
  // False on the first call, since evaluated becomes 1 before the comparison. A macro that
  // evaluated its condition again for the report would leave 2 behind.
  auto failing = [&] { return ++evaluated == 0; };
  bool bHeld = VERIFY(evaluated == 0);
  // Keep this directly above the next statement, which derives the expected line number from its
  // own position.
  bool bFailed = VERIFY(failing());
  int line = __LINE__ - 1;
  EXPECT_TRUE(bHeld);
  EXPECT_FALSE(bFailed);
  EXPECT_EQ(evaluated, 1);  // the condition runs once
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Prefix() + "ASSERT> TestBody - DebugTraceTest.cpp line " + std::to_string(line) +
                          ": failing() BsPresent=0\n");
}

TEST_F(TraceTest, MainProcessCheckNamesTheProcessType) {
  LoadSettings();
  tGlobals gbl{};
  // A null g_pGbl must count as not being the main process, and must be reported without reading
  // through the pointer.
  struct Case {
    const char* name;
    tGlobals* pGbl;
    ULONG ulProcessType;
    bool reported;
  } cases[] = {
      {"no globals yet", nullptr, 0, true},
      {"client process", &gbl, PROCESS_CLIENT, true},
      {"main process", &gbl, 1, false},
  };
  // During the loop g_pGbl is null or points to a local of this test, so the previous value is
  // kept and put back at the end.
  tGlobals* saved = g_pGbl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gbl.ulProcessType = c.ulProcessType;
    g_pGbl = c.pGbl;
    // The capture collects over all cases, so each one is judged by how many lines it adds.
    size_t before = capture.Lines().size();
    ASSERT_MAIN_PROCESS();
    std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(lines.size(), before + (c.reported ? 1 : 0));
    if (c.reported) {
      EXPECT_NE(lines.back().find(": g_pGbl->ulProcessType != PROCESS_CLIENT BsPresent=0\n"), std::string::npos);
    }
    // The query function must agree with the assertion in each case, including the one with no
    // globals.
    EXPECT_EQ(KestrelIsMainProcess(), !c.reported);
  }
  g_pGbl = saved;
}

struct UntakenCase {
  const char* label;
  DWORD displayFlags;
  bool moduleLineShown;
  bool errorLineShown;
};

// Derives from DiagTest and not from TraceTest on purpose: the capture there would be a sink, and
// every processed line would then be composed.
class UntakenLineTest : public DiagTest, public ::testing::WithParamInterface<UntakenCase> {};

// Without a test sink a line that no destination takes is never composed; it must
// still use up the thread's announced name and connect the process to the display,
// and a line that the debugger takes comes out whole, name included.
TEST_P(UntakenLineTest, UsesUpTheAnnouncedNameAndConnectsTheDisplay) {
  const UntakenCase& c = GetParam();
  SetDisplayFlags(c.displayFlags);
  LoadSettings();
  DebugEnterFunction("ListGetFirst");
  DebugTrace(DEBUG_FLAG_MODULE, "module line %d\n", 1);
  DebugEnterFunction("ListGetNext");
  DebugError("error line %d\n", 2);
  // Checked for the 0x0 case too, where neither line is shown: processing a line is enough to
  // connect.
  EXPECT_NE(AtomicLoad(BsData), nullptr) << c.label;

  std::vector<std::string> expected;
  if (c.moduleLineShown) expected.push_back(Prefix() + "ListGetFirst - module line 1\n");
  if (c.errorLineShown) expected.push_back(Prefix() + "ListGetNext - error line 2\n");
  std::vector<std::string> shown;
  for (const std::string& line : kwin32::DebugOutputLines())
    if (line.find("> Bs") == std::string::npos) shown.push_back(line);
  // Comparing the whole lists checks text, order and the absence of further lines together.
  EXPECT_EQ(shown, expected) << c.label;

  // The sink is installed only now, after the lines under test. A name on this last line would
  // mean that ListGetNext had survived the error line.
  testsupport::TraceCapture capture;
  DebugTrace(DEBUG_FLAG_MODULE, "later\n");
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{Prefix() + "later\n"}) << c.label;
}

// Between them the cases leave both lines, only the error line, or only the module line without a
// taker.
INSTANTIATE_TEST_SUITE_P(Cases, UntakenLineTest,
                         ::testing::Values(UntakenCase{"nobody", 0x0, false, false},
                                           UntakenCase{"others to the debugger", 0x4, true, false},
                                           UntakenCase{"errors to the debugger", 0x1, false, true}));

// These calls are used as links in && chains, so a dropped line must not yield false and stop the
// rest of the chain.
TEST_F(TraceTest, ErrorAndFunctionTracesAreTrueEvenWhenFiltered) {
  SetConfigDword("DebugLevel", 0);
  LoadSettings();
  EXPECT_TRUE(DebugError("nothing"));
  EXPECT_TRUE(DebugFunctionTrace("nothing"));
  EXPECT_TRUE(DebugEnterFunction("KestrelControl"));
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(TraceTest, DeviceNameOfARecordOrOfNone) {
  tDevice device = {};
  strcpy(device.sName, "Cordless Receiver");
  EXPECT_STREQ(DebugDeviceName(&device), "Cordless Receiver");
  EXPECT_STREQ(DebugDeviceName(nullptr), "pDevice is NULL");
}

TEST_F(TraceTest, ConcurrentLinesStayIntact) {
  LoadSettings();
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  // Eight threads fit into the ten name entries, so no takeover can explain a missing name here.
  static constexpr const char* kNames[kThreads] = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"};
  std::vector<std::thread> threads;
  std::vector<DWORD> ids(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &ids] {
      // Each thread writes only its own slot, and the slots are read after the joins, so no lock
      // is needed.
      ids[t] = GetCurrentThreadId();
      for (int i = 0; i < kLines; ++i) {
        DebugEnterFunction(kNames[t]);
        DebugTrace(DEBUG_FLAG_MODULE, "thread %d line %d\n", t, i);
      }
    });
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), (size_t)kThreads * kLines);
  // Lines of different threads may interleave in any way, but those of one thread must appear in
  // the order it traced them. next[t] holds the number expected next from thread t.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    int t = -1, i = -1;
    char name[8] = {};
    unsigned id = 0;
    ASSERT_EQ(sscanf(line.c_str(), "ORKAKSTR <%u> %7s - thread %d line %d", &id, name, &t, &i), 4) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(id, ids[t]);
    EXPECT_STREQ(name, kNames[t]);
    EXPECT_EQ(i, next[t]++) << line;
    char expected[128];
    // sscanf ignores the padding of the id and whatever follows the last number, so the line is
    // also rebuilt and compared in full.
    snprintf(expected, sizeof(expected), "ORKAKSTR <%04d> %s - thread %d line %d\n", (int)ids[t], kNames[t], t, i);
    EXPECT_EQ(line, expected);
  }
}

// Threads that announce for the first time all at once each get an entry of their
// own: no line loses its name or carries another thread's.
TEST_F(TraceTest, FirstAnnouncementsAtOnceTakeEntriesOfTheirOwn) {
  LoadSettings();
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  static constexpr const char* kNames[kThreads] = {"T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"};
  for (int round = 0; round < kRounds; ++round) {
    // Emptying the table makes every thread a first-time announcer in each round. The joins at the
    // end of the round before ensure that none of these threads is still using it.
    DebugFunctionTableResetForTest();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t, &ready] {
        // Each thread spins until all eight have arrived, so that the announcements really
        // collide. Otherwise an early thread could be finished before the last one starts.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        DebugEnterFunction(kNames[t]);
        DebugTrace(DEBUG_FLAG_MODULE, "thread %d\n", t);
      });
    for (std::thread& thread : threads) thread.join();
  }
  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), (size_t)kThreads * kRounds);
  for (const std::string& line : lines) {
    int t = -1;
    char name[8] = {};
    // The skipped id does not count, so a good line yields 2. If the name were missing, %7s would
    // read "thread", the dash would not match the number after it, and the result would be 1.
    ASSERT_EQ(sscanf(line.c_str(), "ORKAKSTR <%*u> %7s - thread %d", name, &t), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_STREQ(name, kNames[t]) << line;
  }
}

// More announcing threads than entries: a pending name may be lost to a takeover,
// but every line stays whole and carries at most a name that was announced.
TEST_F(TraceTest, TakeoversUnderLoadKeepLinesWhole) {
  LoadSettings();
  constexpr int kThreads = 16;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Sixteen threads share ten entries, so takeovers are expected. Two names chosen by parity
        // are enough, since the check accepts either name or none.
        DebugEnterFunction(t % 2 == 0 ? "EvenFunction" : "OddFunction");
        DebugTrace(DEBUG_FLAG_MODULE, "thread %d line %d\n", t, i);
      }
    });
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> lines = capture.Lines();
  ASSERT_EQ(lines.size(), (size_t)kThreads * kLines);
  // The name part is optional, and the id has four digits or more because the padding only sets a
  // minimum. The match must cover the whole line, so torn or merged lines fail.
  std::regex pattern(R"(ORKAKSTR <\d{4,}> ((EvenFunction|OddFunction) - )?thread \d+ line \d+\n)");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, pattern)) << line;
}

}  // namespace
}  // namespace diagtest
