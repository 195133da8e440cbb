// The timeline as a reader gets it: what the module opened named by the device it
// belongs to, codes by their names, identical calls of a scan folded into one
// entry, and the story of a run (chapters, expectations, who talked to whom) that
// the picture draws.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ScenarioParser.h"
#include "ScenarioRun.h"
#include "Timeline.h"

using namespace kstrsim;

namespace {

constexpr char kReceiverPlugged[] =
    "load\ninit\nreceiver R1 keyboard=K1 keyboard-model=cordless-a\nplug R1\nexpect device K1 visible\n";

// Runs a whole scenario text in a fresh host, quietly; the run keeps its story.
class KstrsimTimeline : public ::testing::Test {
 protected:
  void Run(const std::string& text, bool verbose = false) {
    Scenario scenario;
    ParseError error;
    ASSERT_TRUE(ParseScenario(Verbs(), "timeline.kss", text, &scenario, &error)) << error.line << ": " << error.what;
    run.file = "timeline.kss";
    run.options.quiet = true;
    run.options.verbose = verbose;
    run.options.actionsInOrder = true;  // as kstrsim runs scenario files
    run.options.story = true;
    ASSERT_TRUE(BeginRun(run));
    for (const Step& step : scenario.steps) held.push_back(RunStep(run, step));
    ended = EndRun(run);
  }
  std::vector<const StoryEntry*> Calls() const {
    std::vector<const StoryEntry*> calls;
    for (const StoryEntry& entry : run.story)
      if (entry.kind == StoryEntry::Kind::Call) calls.push_back(&entry);
    return calls;
  }
  bool HasCall(const std::string& text) const {
    for (const StoryEntry* call : Calls())
      if (call->text.find(text) != std::string::npos) return true;
    return false;
  }

  ScenarioRun run;
  std::vector<bool> held;
  bool ended = false;
};

}  // namespace

TEST_F(KstrsimTimeline, HandlesAndPreparsedDataAreNamedByTheirCollection) {
  Run(std::string(kReceiverPlugged) + "unplug R1\nexpect device K1 gone\n");
  ASSERT_TRUE(ended) << run.failure.expected << " / " << run.failure.instead;
  EXPECT_TRUE(HasCall("HidD_GetPreparsedData(K1 consumer handle) = K1 consumer preparsed data"));
  EXPECT_TRUE(HasCall("HidP_GetCaps(K1 consumer preparsed data) = HIDP_STATUS_SUCCESS (0x110000)"));
  EXPECT_TRUE(HasCall("HidD_FreePreparsedData(K1 boot-keyboard preparsed data) = TRUE (0x1)"));
  // The keyboard's record is gone when its cleanup frees the data it kept: the name stays.
  EXPECT_TRUE(HasCall("HidD_FreePreparsedData(K1 consumer preparsed data) = TRUE (0x1)"));
  EXPECT_TRUE(HasCall("lock LOCK_HIDKbdScanReceiver (0x18)) = K1"));
  for (const StoryEntry* call : Calls()) EXPECT_EQ(call->text.find("0x7F"), std::string::npos) << call->text;
}

TEST_F(KstrsimTimeline, IdenticalCallsOfOneScanAreFoldedWithTheirCount) {
  Run(kReceiverPlugged);
  ASSERT_TRUE(ended) << run.failure.instead;
  // Within each scan of a thread (up to its DeviceScanComplete) every entry is new.
  std::map<std::string, std::set<std::string>> scanOf;  // lane -> texts of its current scan
  bool folded = false;
  for (const StoryEntry* call : Calls()) {
    std::set<std::string>& scan = scanOf[call->from];
    if (call->text.rfind("DeviceScanComplete", 0) == 0) {
      scan.clear();
      continue;
    }
    EXPECT_TRUE(scan.insert(call->text).second) << "twice in one scan: " << call->text;
    if (call->count > 1) {
      folded = true;
      EXPECT_NE(call->text.find("(" + std::to_string(call->count) + " times in this scan)"), std::string::npos);
    }
  }
  EXPECT_TRUE(folded);
}

TEST_F(KstrsimTimeline, VerboseListsEveryCall) {
  Run(kReceiverPlugged, true);
  ASSERT_TRUE(ended) << run.failure.instead;
  size_t findInfo = 0;
  for (const StoryEntry* call : Calls()) {
    EXPECT_EQ(call->count, 1u) << call->text;
    if (call->text.rfind("DeviceFindInfo(R1", 0) == 0) ++findInfo;
  }
  EXPECT_GT(findInfo, 4u);
  EXPECT_TRUE(HasCall("DeviceGet("));
}

TEST_F(KstrsimTimeline, TheStoryKeepsChaptersExpectationsAndWhoTalkedToWhom) {
  Run("## Start\nload\ninit\nkeyboard U1\nclient C1 answer=leave\nplug U1\nexpect device U1 visible\n"
      "register C1 U1 key\n"
      "## A key\npress U1 volume-up\nexpect input key scan=0x30\nexpect devices 7\n");
  std::vector<std::string> chapters;
  std::vector<std::pair<std::string, bool>> expectations;
  std::set<std::pair<std::string, std::string>> arrows;
  for (const StoryEntry& entry : run.story) {
    if (entry.kind == StoryEntry::Kind::Chapter) chapters.push_back(entry.text);
    if (entry.kind == StoryEntry::Kind::Expectation) expectations.emplace_back(entry.text, entry.passed);
    if (entry.kind == StoryEntry::Kind::Call) arrows.insert({entry.from.substr(0, 7), entry.to});
  }
  EXPECT_EQ(chapters, (std::vector<std::string>{"Start", "A key"}));
  ASSERT_EQ(expectations.size(), 3u) << run.failure.expected << " / " << run.failure.instead;
  EXPECT_EQ(run.failure.line, 12) << run.failure.expected << " / " << run.failure.instead;
  EXPECT_EQ(expectations[1], std::make_pair(std::string("expect input key scan=0x30"), true));
  EXPECT_EQ(expectations[2], std::make_pair(std::string("expect devices 7"), false));
  EXPECT_EQ(held.back(), false);
  EXPECT_TRUE(arrows.count({"thread:", "client:C1"}));  // the key event to its client
  EXPECT_TRUE(arrows.count({"thread:", "system"}));     // the key left to the system
  EXPECT_TRUE(arrows.count({"thread:", "host"}));
}
