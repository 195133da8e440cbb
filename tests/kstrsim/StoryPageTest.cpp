// The picture of a run as a page: its lanes, and every text of the run escaped so
// that nothing a scenario or the module writes can become markup or script, and
// nothing fetched from anywhere.
#include <gtest/gtest.h>

#include "StoryPage.h"
#include "TestSupport.h"
#include "Timeline.h"

using namespace kstrsim;
using testsupport::Occurrences;

namespace {

// The endpoints are lane keys as the tests below use them: "host", "system", "thread:" with an id
// or "client:" with a name.
StoryEntry Call(const std::string& text, const std::string& from, const std::string& to) {
  StoryEntry entry{StoryEntry::Kind::Call, text};
  entry.from = from;
  entry.to = to;
  return entry;
}

}  // namespace

TEST(KstrsimStoryPage, LanesRunFromTheWorldThroughThreadsHostAndClientsToTheSystem) {
  ScenarioRun run;
  // The label gives the id, the start routine tells a window thread from a keyboard thread, and
  // the last string adds the keyboard's name. The third thread has neither, so its title stays
  // "thread <0009>".
  run.storyThreads["thread:3"] = {"window <0003>", "KestrelStartThread", ""};
  run.storyThreads["thread:6"] = {"thread <0006>", "HIDKBDKeyboardNotificationThread", "K1"};
  run.storyThreads["thread:9"] = {"thread <0009>", "", ""};
  run.storyClients = {"C1"};
  // C2 is missing from storyClients, so its lane can come only from this call's endpoint.
  run.story = {Call("KestrelMainInit()", "host", "thread:3"), Call("dispatch", "thread:6", "client:C1"),
               Call("send-input", "thread:6", "system"), Call("dispatch", "thread:9", "client:C2")};
  std::vector<std::string> titles;
  for (const StoryLane& lane : StoryLanes(run)) titles.push_back(lane.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"world (the scenario)", "window thread <0003>",
                                              "keyboard thread K1 <0006>", "thread <0009>", "host (device manager)",
                                              "client C1", "client C2", "system input"}));
}

TEST(KstrsimStoryPage, EveryTextOfTheRunIsEscapedAndNothingIsFetched) {
  ScenarioRun run;
  run.file = "a<b>&\"c'.kss";
  // Closes a script element, opens another, adds an element with a handler, then U+2028 (a line
  // break to older script engines) and an entity that is already escaped.
  const std::string hostile = "</script><script>alert(1)</script><img src=x onerror=alert(2)>\xE2\x80\xA8&amp;";
  StoryEntry step{StoryEntry::Kind::Step, hostile};
  step.line = 3;
  StoryEntry trace{StoryEntry::Kind::Trace, hostile};
  trace.from = "thread:7";
  run.story = {{StoryEntry::Kind::Chapter, hostile}, step, trace, Call(hostile, "thread:7", "host")};
  std::string page = StoryPage(run, "pa<ss>ed");
  // Three is the page's own count; one raw copy of the hostile text would raise it.
  EXPECT_EQ(Occurrences(page, "<script"), 3u);
  EXPECT_EQ(Occurrences(page, "</script>"), 3u);
  EXPECT_EQ(Occurrences(page, "<img"), 0u);
  EXPECT_EQ(Occurrences(page, "\xE2\x80\xA8"), 0u);
  EXPECT_NE(page.find("<h1>a&lt;b&gt;&amp;&quot;c&#39;.kss</h1>"), std::string::npos);
  EXPECT_NE(page.find("pa&lt;ss&gt;ed"), std::string::npos);
  EXPECT_NE(page.find("data-entries=\"1\""), std::string::npos);
  // The pattern src=" has a quote, so the hostile text's own src=x does not match it.
  for (const char* fetch : {"http:", "https:", "src=\"", "<link", "@import", "url("})
    EXPECT_EQ(page.find(fetch), std::string::npos) << fetch;
}
