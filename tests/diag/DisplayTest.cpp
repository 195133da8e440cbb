// The module's side of the diagnostic display: connection, the client table, the
// viewer start and the ring.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "DisplayFixture.h"
#include "kwin32/testing.h"
#include "kwin32/testing_process.h"

namespace diagtest {
namespace {

constexpr int kLimitMs = 20000;

bool WaitFor(const std::function<bool()>& done) {
  HANDLE never = CreateEventA(NULL, TRUE, FALSE, NULL);
  for (int i = 0; i < kLimitMs / 10 && !done(); ++i) WaitForSingleObject(never, 1000);
  CloseHandle(never);
  return done();
}

// The console input of the test process, which a started viewer shares: the viewer
// ends when it is closed.
class ViewerInput {
 public:
  ViewerInput() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    saved_ = dup(0);
    dup2(ends[0], 0);  // the copy on 0 is inherited, the pipe's own ends are not
    close(ends[0]);
    writer_ = ends[1];
  }
  ~ViewerInput() {
    Close();
    if (saved_ >= 0) {
      dup2(saved_, 0);
      close(saved_);
    }
  }
  void Close() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
    // The test's own copy of the read end must go too, or the viewer never sees the end.
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      close(null);
    }
  }

 private:
  int saved_ = -1;
  int writer_ = -1;
};

bool ProcessEnds(DWORD pid) {
  HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (hProcess == NULL) return true;
  DWORD wait = WaitForSingleObject(hProcess, kLimitMs);
  CloseHandle(hProcess);
  return wait == WAIT_OBJECT_0;
}

bool DebugOutputHas(const std::string& text) {
  for (const std::string& line : kwin32::DebugOutputLines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The first error line in a fresh session: section and event made, this process
// entered, the viewer started from the module's folder with the section's name,
// the record at index 0; a later line starts no second viewer.
TEST_F(DisplayTest, FirstErrorLineStartsTheViewerOnceFromTheModulesFolder) {
  SetDisplayFlags(0x11);
  LoadSettings();
  ViewerInput input;
  kwin32::ProcessLaunchesClear();
  size_t handles = kwin32::LiveHandleCount();
  DebugError("first failure\n");
  // The section, the event and the viewer's process (to notice its end) stay; the
  // viewer's thread handle does not.
  EXPECT_EQ(kwin32::LiveHandleCount(), handles + 3);

  ASSERT_NE(AtomicLoad(BsData), nullptr);
  EXPECT_TRUE(AtomicLoad(BsPresent));
  tBsSection* pSection = OpenSection();
  ASSERT_NE(pSection, nullptr);
  EXPECT_EQ(AtomicLoad(pSection->ulClientPid[0]), GetCurrentProcessId());
  std::vector<std::string> lines = kwin32::DebugOutputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(AtomicLoad(pSection->NextEmpty), (LONG)lines[0].size() + 1);
  EXPECT_EQ(AtomicLoad(pSection->bViewerLaunched), 1);

  std::vector<kwin32::ProcessLaunch> launches = kwin32::ProcessLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].application, ProgramFolder() + "/QuinBshw.exe");
  EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"QuinBshw.exe", "Local\\QuinBugShow"}));
  EXPECT_EQ(launches[0].file, ProgramFolder() + "/QuinBshw");
  ASSERT_NE(launches[0].processId, 0u);
  // The viewer runs, takes the record and clears its length byte.
  EXPECT_TRUE(WaitFor([&] { return AtomicLoad(pSection->bViewerReady) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return AtomicLoad(pSection->NextFull) == AtomicLoad(pSection->NextEmpty); }));
  EXPECT_EQ(AtomicLoad(pSection->Ring[0]), 0);

  DebugError("second failure\n");
  EXPECT_EQ(kwin32::ProcessLaunches().size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return AtomicLoad(pSection->NextFull) == AtomicLoad(pSection->NextEmpty); }));

  input.Close();
  EXPECT_TRUE(ProcessEnds(launches[0].processId));
  EXPECT_EQ(AtomicLoad(pSection->bViewerReady), 0);
}

// A viewer that cannot be started leaves the display absent and the start to the
// next line; the line itself is still in the ring.
TEST_F(DisplayTest, FailedViewerStartIsTriedAgainByTheNextLine) {
  SetDisplayFlags(0x10);
  LoadSettings();
  tBsSection* pSection = OpenSection();
  ASSERT_NE(pSection, nullptr);
  kwin32::FailNext("CreateProcessA", 2, ERROR_FILE_NOT_FOUND);
  DebugError("no viewer\n");
  EXPECT_FALSE(AtomicLoad(BsPresent));
  EXPECT_EQ(AtomicLoad(pSection->bViewerLaunched), 0);
  LONG afterFirst = AtomicLoad(pSection->NextEmpty);
  EXPECT_GT(afterFirst, 0);
  DebugError("still no viewer\n");
  EXPECT_FALSE(AtomicLoad(BsPresent));
  EXPECT_GT(AtomicLoad(pSection->NextEmpty), afterFirst);
  kwin32::FailClearAll();
}

struct RingCase {
  const char* label;
  LONG nextEmpty;
  LONG nextFull;
  size_t textLength;
  bool written;
};

class DisplayRingTest : public DisplayTest, public ::testing::WithParamInterface<RingCase> {};

// Each case: a ring in the given state and one line; either the record stands at
// NextEmpty (cut to 255 bytes, wrapped at the end) or nothing but bOverflow changed.
TEST_P(DisplayRingTest, LineIsStoredOrDroppedWithoutAStrayWrite) {
  const RingCase& c = GetParam();
  tBsSection* pSection = ConnectedWithViewer();
  ASSERT_NE(pSection, nullptr);
  AtomicStore(pSection->NextEmpty, c.nextEmpty);
  AtomicStore(pSection->NextFull, c.nextFull);
  std::vector<BYTE> before((const BYTE*)pSection, (const BYTE*)pSection + BS_SECTION_SIZE);

  std::string text;
  for (size_t i = 0; i < c.textLength; ++i) text += (char)('a' + i % 26);
  BsDisplay(text.c_str());

  std::vector<BYTE> after((const BYTE*)pSection, (const BYTE*)pSection + BS_SECTION_SIZE);
  if (!c.written) {
    EXPECT_EQ(AtomicLoad(pSection->bOverflow), 1);
    AtomicStore(pSection->bOverflow, 0);
    after.assign((const BYTE*)pSection, (const BYTE*)pSection + BS_SECTION_SIZE);
    EXPECT_TRUE(before == after) << "a dropped line changed the section";
    return;
  }
  size_t stored = std::min<size_t>(c.textLength, 255);
  EXPECT_EQ(AtomicLoad(pSection->bOverflow), 0);
  EXPECT_EQ(AtomicLoad(pSection->NextEmpty), (LONG)((c.nextEmpty + stored + 1) % BS_RING_SIZE));
  std::vector<std::string> texts;
  ASSERT_TRUE(WalkRecords(pSection, c.nextEmpty, AtomicLoad(pSection->NextEmpty), &texts));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], text.substr(0, stored));
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayRingTest,
                         ::testing::Values(RingCase{"empty ring", 0, 0, 20, true},
                                           RingCase{"everything read, mid ring", 5000, 5000, 20, true},
                                           RingCase{"300 characters keep 255", 0, 0, 300, true},
                                           RingCase{"record crosses the end", 9990, 9990, 20, true},
                                           RingCase{"only 10 bytes free", 100, 110, 20, false},
                                           RingCase{"line would fill the ring exactly", 100, 121, 20, false},
                                           RingCase{"one byte more than the line needs", 100, 122, 20, true},
                                           RingCase{"free space wraps", 9000, 10, 1000, true},
                                           RingCase{"NextEmpty past the ring", BS_RING_SIZE, 0, 20, false},
                                           RingCase{"negative NextEmpty", -1, 0, 20, false},
                                           RingCase{"NextFull past the ring", 0, 12345, 20, false},
                                           RingCase{"negative NextFull", 0, -5000, 20, false}),
                         [](const ::testing::TestParamInfo<RingCase>& info) { return CaseName(info); });

// Writers in two threads reserve disjoint spans: every record is there once, and
// the records run back to back up to NextEmpty.
TEST_F(DisplayTest, TwoThreadsWritingAtOnceGetDisjointRecords) {
  tBsSection* pSection = ConnectedWithViewer();
  ASSERT_NE(pSection, nullptr);
  constexpr int kLines = 150;
  std::atomic<int> ready{0};
  auto writer = [&](int thread) {
    ready.fetch_add(1);
    while (ready.load() < 2) {
    }
    for (int i = 0; i < kLines; ++i)
      BsDisplay(("thread " + std::to_string(thread) + " line " + std::to_string(i)).c_str());
  };
  std::thread first(writer, 1), second(writer, 2);
  first.join();
  second.join();

  std::vector<std::string> texts;
  ASSERT_TRUE(WalkRecords(pSection, 0, AtomicLoad(pSection->NextEmpty), &texts));
  std::set<std::string> unique(texts.begin(), texts.end());
  EXPECT_EQ(texts.size(), 2u * kLines);
  EXPECT_EQ(unique.size(), 2u * kLines);
  EXPECT_EQ(AtomicLoad(pSection->bOverflow), 0);
}

// Several processes tracing error lines at once: none is lost while there is room.
TEST_F(DisplayTest, SeveralProcessesWritingAtOnceLoseNoLine) {
  SetDisplayFlags(0x10);
  tBsSection* pSection = SectionWithViewer();
  ASSERT_NE(pSection, nullptr);
  constexpr int kProcesses = 4;
  constexpr int kLines = 40;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int p = 0; p < kProcesses; ++p)
    writers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{HelperPath(), "display", "P" + std::to_string(p), std::to_string(kLines)}));
  for (auto& writer : writers) {
    ASSERT_TRUE(writer->WaitForLine("done", kLimitMs));
    EXPECT_EQ(writer->WaitForExit(kLimitMs), 0);
  }
  std::vector<std::string> texts;
  ASSERT_TRUE(WalkRecords(pSection, 0, AtomicLoad(pSection->NextEmpty), &texts));
  std::set<std::string> seen;
  for (const std::string& text : texts) seen.insert(text.substr(text.find("> ") + 2));
  EXPECT_EQ(texts.size(), (size_t)kProcesses * kLines);
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(seen.count("P" + std::to_string(p) + " " + std::to_string(i) + "\n"), 1u) << p << " " << i;
  EXPECT_EQ(AtomicLoad(pSection->bOverflow), 0);
}

// Ten processes hold the ten client entries: the eleventh stays without display
// until one detaches; the entry of a process that ended without detaching is
// reclaimed.
TEST_F(DisplayTest, EleventhProcessWaitsForAFreedOrReclaimedEntry) {
  SetDisplayFlags(0x11);
  LoadSettings();
  tBsSection* pSection = SectionWithViewer();
  ASSERT_NE(pSection, nullptr);
  std::vector<std::unique_ptr<ChildProcess>> holders;
  for (DWORD i = 0; i < BS_CLIENT_COUNT; ++i) {
    holders.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{HelperPath(), "display-hold", i == 1 ? "keep" : "detach"}));
    ASSERT_TRUE(holders.back()->WaitForLine("connected 1", kLimitMs)) << i;
  }
  DebugError("eleventh\n");
  EXPECT_EQ(AtomicLoad(BsData), nullptr);
  EXPECT_TRUE(DebugOutputHas("BsClientSavePid - no room for PID in shared memory"));

  // An unload gives the entry back.
  holders[0]->Release();
  ASSERT_TRUE(holders[0]->WaitForLine("detached", kLimitMs));
  EXPECT_EQ(holders[0]->WaitForExit(kLimitMs), 0);
  DebugError("eleventh again\n");
  ASSERT_NE(AtomicLoad(BsData), nullptr);
  DWORD self = GetCurrentProcessId();
  EXPECT_EQ(std::count(pSection->ulClientPid, pSection->ulClientPid + BS_CLIENT_COUNT, self), 1);

  // The table is full again; a holder that ends without detaching keeps its entry
  // until the next process that finds no free one reclaims it.
  holders[1]->Release();
  EXPECT_EQ(holders[1]->WaitForExit(kLimitMs), 0);
  EXPECT_EQ(std::count(pSection->ulClientPid, pSection->ulClientPid + BS_CLIENT_COUNT, 0u), 0);
  ChildProcess late({HelperPath(), "display-hold"});
  EXPECT_TRUE(late.WaitForLine("connected 1", kLimitMs));
  late.Release();
  EXPECT_EQ(late.WaitForExit(kLimitMs), 0);
  for (auto& holder : holders) holder->Release();
  for (auto& holder : holders) holder->WaitForExit(kLimitMs);
}

// With "BsOrka" = 0x11 an error line of a process starts the viewer from its folder,
// and the viewer shows the line.
TEST_F(DisplayTest, ErrorLineAppearsInTheViewerItStarts) {
  SetDisplayFlags(0x11);
  ChildProcess host({HelperPath(), "display-hold"});
  ASSERT_TRUE(host.WaitForLine("connected 1", kLimitMs));
  EXPECT_TRUE(host.WaitForText("QuinBshw: showing Local\\QuinBugShow", kLimitMs)) << host.Output();
  EXPECT_TRUE(host.WaitForText("> holding", kLimitMs)) << host.Output();
  host.Release();
  // The viewer shares the host's input and output: both end with it.
  EXPECT_EQ(host.WaitForExit(kLimitMs), 0);
  bool shown = false;
  for (const std::string& line : SplitLines(host.Output()))
    if (line.size() > 13 && line[2] == ':' && line[8] == '.' && line.find("ORKAKSTR <") == 13 && line.size() >= 9 &&
        line.compare(line.size() - 9, 9, "> holding") == 0)
      shown = true;
  EXPECT_TRUE(shown) << host.Output();
}

// A viewer that was killed is noticed by the process that started it: its next
// error line starts a new viewer, which shows it.
TEST_F(DisplayTest, AViewerThatEndedIsStartedAgainByTheNextLine) {
  SetDisplayFlags(0x11);
  LoadSettings();
  ViewerInput input;
  kwin32::ProcessLaunchesClear();
  tBsSection* pSection = OpenSection();
  ASSERT_NE(pSection, nullptr);
  DebugError("before the viewer was killed\n");
  std::vector<kwin32::ProcessLaunch> launches = kwin32::ProcessLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(WaitFor([&] { return AtomicLoad(pSection->bViewerReady) == 1; }));
  ASSERT_EQ(kill((pid_t)launches[0].processId, SIGKILL), 0);
  ASSERT_TRUE(ProcessEnds(launches[0].processId));
  EXPECT_EQ(AtomicLoad(pSection->bViewerReady), 1);  // a killed viewer clears nothing

  DebugError("after the viewer was killed\n");
  launches = kwin32::ProcessLaunches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return AtomicLoad(pSection->NextFull) == AtomicLoad(pSection->NextEmpty); }));
  input.Close();
  EXPECT_TRUE(ProcessEnds(launches[1].processId));
}

// The objects of one session that exist now (its files in the shared-memory folder).
std::vector<std::string> SessionObjects(const std::string& session) {
  std::vector<std::string> names;
  std::string prefix = "kw." + session + ".";
  if (DIR* folder = opendir("/dev/shm")) {
    while (dirent* entry = readdir(folder))
      if (strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.push_back(entry->d_name);
    closedir(folder);
  }
  return names;
}

// Children started in a session of their own, apart from this process's objects.
class ChildSession {
 public:
  explicit ChildSession(std::string name) : name_(std::move(name)) {
    if (const char* current = getenv("KWIN32_SESSION")) previous_ = current;
  }
  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& arguments) {
    setenv("KWIN32_SESSION", name_.c_str(), 1);
    auto child = std::make_unique<ChildProcess>(arguments);
    setenv("KWIN32_SESSION", previous_.c_str(), 1);
    return child;
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string previous_;
};

// A host killed while it holds the display leaves nothing behind once its viewer
// has ended too: the next host's first error line starts a viewer that shows it,
// and when that run is over no object of the session is left.
TEST_F(DisplayTest, AKilledHostLeavesNoObjectAndTheNextHostsViewerShowsItsLines) {
  SetDisplayFlags(0x11);
  ChildSession session("display-kill-" + std::to_string(getpid()));
  {
    std::unique_ptr<ChildProcess> killed = session.Start({HelperPath(), "display-hold"});
    ASSERT_TRUE(killed->WaitForLine("connected 1", kLimitMs));
    ASSERT_TRUE(killed->WaitForText("QuinBshw: showing", kLimitMs)) << killed->Output();
    killed->Kill();
    killed->Release();  // the viewer's input: it ends with it
    killed->WaitForExit(kLimitMs);
  }
  std::unique_ptr<ChildProcess> next = session.Start({HelperPath(), "display-hold"});
  ASSERT_TRUE(next->WaitForLine("connected 1", kLimitMs));
  EXPECT_TRUE(next->WaitForText("QuinBshw: showing Local\\QuinBugShow", kLimitMs)) << next->Output();
  EXPECT_TRUE(next->WaitForText("> holding", kLimitMs)) << next->Output();
  next->Release();
  EXPECT_EQ(next->WaitForExit(kLimitMs), 0);
  EXPECT_EQ(SessionObjects(session.Name()), std::vector<std::string>{});
}

}  // namespace
}  // namespace diagtest
