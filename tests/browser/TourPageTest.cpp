// The tour's picture as a browser shows it: kstrsim draws the page, headless
// Chromium loads it, and the rendered DOM must show no script error, every lane
// and one arrow per timeline entry. The screenshot stays in the build folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "BrowserRun.h"
#include "TestSupport.h"

using namespace browsertest;
using testsupport::Occurrences;

namespace {

// The value of `attribute` in the first tag `tag` of the text; "" when there is none.
std::string Attribute(const std::string& text, const std::string& tag, const std::string& attribute) {
  std::smatch match;
  std::string opening;
  // The optional group must start with white space, so "body" matches "<body>" and "<body
  // class=...>" but not a longer tag name. The match is copied into `opening` because the next
  // search reuses `match`.
  if (std::regex_search(text, match, std::regex("<" + tag + "(\\s[^>]*)?>"))) opening = match.str();
  if (!std::regex_search(opening, match, std::regex(attribute + "=\"([^\"]*)\""))) return "";
  return match[1].str();
}

// Draws the page anew and makes a fresh browser profile for each test. A failed assertion in SetUp
// skips the test body, but TearDown still runs.
class TourPage : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium = FindChromium();
    ASSERT_FALSE(chromium.empty()) << "no chromium on PATH (KESTREL_CHROMIUM names another): scripts/setup.sh "
                                      "installs Debian's chromium package";
    page = std::string(ARTEFACT_DIR) + "/tour.html";
    std::string log = std::string(ARTEFACT_DIR) + "/kstrsim.log";
    ASSERT_EQ(RunProgram({KSTRSIM_PATH, "--quiet", "--html", page, TOUR_PATH}, "", log), 0) << ReadFile(log);
    profile = NewFolder(ARTEFACT_DIR, "profile");
    ASSERT_FALSE(profile.empty());
  }
  void TearDown() override {
    // The name is still empty when SetUp stopped before making the folder.
    if (!profile.empty()) std::filesystem::remove_all(profile);
  }
  // One headless run with these further arguments, ending with the page.
  int Browse(std::vector<std::string> extra, const std::string& outPath) {
    std::vector<std::string> args = HeadlessChromium(chromium, profile);
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("file://" + page);
    return RunProgram(args, outPath, std::string(ARTEFACT_DIR) + "/chromium.log");
  }

  std::string chromium, page, profile;
};

}  // namespace

TEST_F(TourPage, LoadsWithoutScriptErrorsAndShowsEveryLaneAndOneArrowPerEntry) {
  // The expected counts come from the page as kstrsim wrote it, before any script ran, and are
  // then held against the DOM after rendering.
  std::string source = ReadFile(page);
  std::string entries = Attribute(source, "body", "data-entries");
  std::string lanes = Attribute(source, "body", "data-lanes");
  ASSERT_FALSE(entries.empty());
  ASSERT_GT(std::stoul(entries), 50u) << "the tour tells more than this";

  std::string domPath = std::string(ARTEFACT_DIR) + "/tour-dom.html";
  ASSERT_EQ(Browse({"--dump-dom"}, domPath), 0) << ReadFile(std::string(ARTEFACT_DIR) + "/chromium.log");
  std::string dom = ReadFile(domPath);
  EXPECT_EQ(Attribute(dom, "html", "data-script-errors"), "0");
  EXPECT_EQ(Attribute(dom, "body", "data-rendered"), "ok") << "the page's script did not finish";
  // The space after "arrow" leaves out classes that merely begin with that word, such as
  // "arrow-x".
  EXPECT_EQ(Occurrences(dom, "class=\"arrow "), std::stoul(entries));
  EXPECT_EQ(Attribute(dom, "body", "data-arrows"), entries);
  EXPECT_EQ(Occurrences(dom, "class=\"lane-head "), std::stoul(lanes));
  // The closing quote makes the name exact: "client:C1" does not count "client:C10". The thread
  // search below leaves it off to count every lane with that prefix.
  for (const char* lane : {"world", "host", "system", "client:C1", "client:C2"})
    EXPECT_EQ(Occurrences(dom, std::string("data-lane=\"") + lane + "\""), 1u) << lane;
  EXPECT_GE(Occurrences(dom, "data-lane=\"thread:"), 4u) << "window, work items, PS/2 and keyboard threads";
  EXPECT_NE(dom.find("Chapter 3: A media key on the cordless keyboard"), std::string::npos);
  EXPECT_NE(dom.find("id=\"show-traces\""), std::string::npos);
  EXPECT_EQ(Occurrences(dom, "class=\"row expect failed\""), 0u);
}

TEST_F(TourPage, LeavesAScreenshotInTheBuildFolder) {
  std::string shot = std::string(ARTEFACT_DIR) + "/tour.png";
  // A picture left by an earlier run would otherwise pass the checks below even if Chromium wrote
  // none.
  std::filesystem::remove(shot);
  ASSERT_EQ(Browse({"--window-size=1800,1400", "--screenshot=" + shot}, ""), 0)
      << ReadFile(std::string(ARTEFACT_DIR) + "/chromium.log");
  std::string png = ReadFile(shot);
  // A missing file reads as "" and stops here, before substr(1, 3) could throw on an empty string.
  ASSERT_GT(png.size(), 1000u);
  // A PNG file begins with the byte 0x89, so the letters stand at offsets 1 to 3.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}
