// The viewer QuinBshw against rings in every state: it shows each record once, as
// one line, clears what it read, and reports what it will not follow.
#include <cstring>

#include "BugShowReader.h"
#include "ChildProcess.h"
#include "DisplayFixture.h"

namespace diagtest {
namespace {

constexpr int kLimitMs = 20000;
constexpr char kName[] = "Local\\ViewerTestSection";

class ViewerTest : public DisplayTest {
 protected:
  // The viewer's output after it read the ring once.
  std::string RunOnce(int* pExitCode) {
    ChildProcess viewer({ViewerPath(), "--once", kName});
    *pExitCode = viewer.WaitForExit(kLimitMs);
    return viewer.Output();
  }
  std::vector<std::string> ShownLines(const std::string& output) {
    std::vector<std::string> shown;
    for (const std::string& line : SplitLines(output))
      if (line.size() > 13 && line[2] == ':' && line[5] == ':' && line[8] == '.') shown.push_back(line.substr(13));
    return shown;
  }
};

TEST_F(ViewerTest, ShowsWrappedRecordsAndTheOverflowThenClearsThem) {
  tBsSection* pSection = OpenSection(kName);
  ASSERT_NE(pSection, nullptr);
  WriteRecord(pSection, 9990, "wrapped record\n");  // 16 bytes: ends at index 5
  WriteRecord(pSection, 6, "second");
  AtomicStore(pSection->NextFull, 9990);
  AtomicStore(pSection->NextEmpty, 13);
  AtomicStore(pSection->bOverflow, 1);

  int exitCode = -1;
  std::string output = RunOnce(&exitCode);
  EXPECT_EQ(exitCode, 0) << output;
  EXPECT_EQ(ShownLines(output),
            (std::vector<std::string>{"!! lines were dropped: the ring was full", "wrapped record", "second"}))
      << output;
  EXPECT_EQ(AtomicLoad(pSection->NextFull), 13);
  EXPECT_EQ(AtomicLoad(pSection->Ring[9990]), 0);
  EXPECT_EQ(AtomicLoad(pSection->Ring[6]), 0);
  EXPECT_EQ(AtomicLoad(pSection->bOverflow), 0);
  EXPECT_EQ(AtomicLoad(pSection->bViewerReady), 0);
}

struct CorruptCase {
  const char* label;
  LONG nextFull;
  LONG nextEmpty;
  BYTE lengthAtFull;
  const char* report;  // NULL: nothing shown
  LONG nextFullAfter;
};

class ViewerCorruptTest : public ViewerTest, public ::testing::WithParamInterface<CorruptCase> {};

// Indices outside the ring are reported and left alone; a record that runs past
// NextEmpty is reported and skipped up to NextEmpty; a record still being written
// is waited for.
TEST_P(ViewerCorruptTest, ReportsWhatItDoesNotFollow) {
  const CorruptCase& c = GetParam();
  tBsSection* pSection = OpenSection(kName);
  ASSERT_NE(pSection, nullptr);
  memset(pSection->Ring, 'x', sizeof(pSection->Ring));
  AtomicStore(pSection->NextFull, c.nextFull);
  AtomicStore(pSection->NextEmpty, c.nextEmpty);
  if (BsRingIndexValid(c.nextFull)) AtomicStore(pSection->Ring[c.nextFull], c.lengthAtFull);

  int exitCode = -1;
  std::string output = RunOnce(&exitCode);
  EXPECT_EQ(exitCode, 0) << output;
  std::vector<std::string> shown = ShownLines(output);
  if (c.report == nullptr) {
    EXPECT_TRUE(shown.empty()) << output;
  } else {
    ASSERT_EQ(shown.size(), 1u) << output;
    EXPECT_EQ(shown[0], std::string("!! ") + c.report);
  }
  EXPECT_EQ(AtomicLoad(pSection->NextFull), c.nextFullAfter);
  EXPECT_EQ(AtomicLoad(pSection->NextEmpty), c.nextEmpty);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewerCorruptTest,
                         ::testing::Values(CorruptCase{"NextFull past the ring", 20000, 0, 0,
                                                       "ring index outside the ring: NextFull 20000, NextEmpty 0",
                                                       20000},
                                           CorruptCase{"negative NextEmpty", 0, -7, 5,
                                                       "ring index outside the ring: NextFull 0, NextEmpty -7", 0},
                                           CorruptCase{"length past NextEmpty", 0, 10, 200,
                                                       "record at 0 of length 200 runs past NextEmpty 10", 10},
                                           CorruptCase{"length past a wrapped NextEmpty", 9995, 3, 9,
                                                       "record at 9995 of length 9 runs past NextEmpty 3", 3},
                                           CorruptCase{"record not written yet", 40, 60, 0, nullptr, 40}),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) { return CaseName(info); });

// Running, it marks itself ready, shows records as they are signalled and ends
// cleanly at the end of its input.
TEST_F(ViewerTest, RunsUntilTheEndOfItsInput) {
  tBsSection* pSection = OpenSection(kName);
  ASSERT_NE(pSection, nullptr);
  HANDLE hEvent = CreateEventA(NULL, FALSE, FALSE, (std::string(kName) + BS_EVENT_SUFFIX).c_str());
  ASSERT_NE(hEvent, nullptr);
  ChildProcess viewer({ViewerPath(), kName});
  ASSERT_TRUE(viewer.WaitForText("QuinBshw: showing Local\\ViewerTestSection", kLimitMs));
  EXPECT_EQ(AtomicLoad(pSection->bViewerReady), 1);
  WriteRecord(pSection, 0, "live line\n");
  AtomicStore(pSection->NextEmpty, 11);
  SetEvent(hEvent);
  EXPECT_TRUE(viewer.WaitForText(" live line", kLimitMs)) << viewer.Output();
  viewer.Release();
  EXPECT_EQ(viewer.WaitForExit(kLimitMs), 0);
  EXPECT_EQ(AtomicLoad(pSection->bViewerReady), 0);
  EXPECT_EQ(AtomicLoad(pSection->NextFull), 11);
  CloseHandle(hEvent);
}

// A host ends the viewer once the ring is read up to its end: by then every line
// read must be out, so the reader shows a record before it frees its place.
TEST_F(ViewerTest, ShowsEachRecordBeforeItFreesItsPlace) {
  tBsSection* pSection = OpenSection(kName);
  ASSERT_NE(pSection, nullptr);
  WriteRecord(pSection, 0, "first\n");
  WriteRecord(pSection, 7, "second\n");
  AtomicStore(pSection->NextEmpty, 15);
  struct Seen {
    tBsSection* pSection;
    std::vector<std::pair<std::string, LONG>> lines;  // the text and NextFull while it was shown
  } seen{pSection, {}};
  tBugShowReader reader;
  BugShowReaderInit(
      &reader, pSection,
      [](void* pContext, bool, const std::string& text) {
        Seen* pSeen = static_cast<Seen*>(pContext);
        pSeen->lines.emplace_back(text, AtomicLoad(pSeen->pSection->NextFull));
      },
      &seen);
  EXPECT_EQ(BugShowReaderDrain(&reader), 2);
  EXPECT_EQ(seen.lines, (std::vector<std::pair<std::string, LONG>>{{"first", 0}, {"second", 7}}));
  EXPECT_EQ(AtomicLoad(pSection->NextFull), 15);
}

TEST_F(ViewerTest, MissingSectionOrArgumentEndsWithAnError) {
  ChildProcess missing({ViewerPath(), "--once", "Local\\NoSuchSection"});
  EXPECT_EQ(missing.WaitForExit(kLimitMs), 1);
  ChildProcess bare({ViewerPath()});
  EXPECT_EQ(bare.WaitForExit(kLimitMs), 2);
}

}  // namespace
}  // namespace diagtest
