// The scenario language as the parser reads it: every verb row is well formed,
// good lines give the values they say, and bad lines give their line, column and
// what is wrong, never a step.
#include <gtest/gtest.h>

#include <set>

#include "ScenarioLexer.h"
#include "ScenarioParser.h"

using namespace kstrsim;

namespace {

// Declarations the cases below refer to.
constexpr char kWorld[] =
    "receiver R1 keyboard=K1\n"
    "keyboard U1\n"
    "ps2-keyboard P1\n"
    "host-device D1 type=keyboard bus=usb\n"
    "client C1\n";
// Must equal the number of lines in kWorld. It serves twice: as the line offset of the text
// appended after it, and as the index of the first step after the declarations, since each
// declaration gives one step.
constexpr int kWorldLines = 5;

bool Parse(const std::string& text, Scenario* scenario, ParseError* error) {
  return ParseScenario(Verbs(), "case.kss", text, scenario, error);
}

}  // namespace

// A verb row describes its arguments as text, so a mistake there is not caught by the compiler.
// This runs each description through the parser that reads it.
TEST(KstrsimParser, EveryVerbRowIsWellFormedAndNamedOnce) {
  std::set<std::string> names;
  for (const VerbSpec& verb : Verbs()) {
    SCOPED_TRACE(verb.name);
    std::vector<ArgSpec> specs;
    std::string what;
    EXPECT_TRUE(ParseArgList(verb.args, &specs, &what)) << what;
    // insert reports false for a name already in the set, which is how a duplicate row shows up.
    EXPECT_TRUE(names.insert(verb.name).second);
    EXPECT_NE(verb.run, nullptr);
  }
}

TEST(KstrsimParser, BadLinesGiveLineColumnAndWhatIsWrong) {
  const struct {
    const char* name;
    const char* line;
    int column;
    const char* what;
  } cases[] = {
      {"unknown verb", "jump D1", 1, "unknown verb \"jump\""},
      {"unknown two-word verb", "expect weather sunny", 1, "unknown verb \"expect\""},
      {"unknown name", "plug R9", 6, "unknown name \"R9\""},
      {"client where a device belongs", "plug C1", 6, "C1 is a client, not a device"},
      {"device where a client belongs", "register D1 D1 key", 10, "D1 is a host device, not a client"},
      {"number out of range", "roller U1 70000", 11, "70000 is out of range"},
      {"not a number", "roller U1 lots", 11, "\"lots\" is not a number"},
      {"unknown table name", "expect answer QD_NOPE", 15, "\"QD_NOPE\" is no status name"},
      {"unknown event in a list", "register C1 D1 key,sneeze", 16, "\"sneeze\" is no event name"},
      {"word not among the choices", "expect device D1 lost", 18, "\"lost\" is not one of"},
      {"missing positional argument", "register C1", 12, "missing argument: a device name"},
      {"missing keyword argument", "host-device D2 type=keyboard", 29, "missing argument: bus="},
      {"one argument too many", "init now", 6, "\"now\" is one argument too many"},
      {"unknown keyword", "load foo=1", 6, "\"foo\" is no argument of load"},
      {"keyword given twice", "debug level=1 level=2", 15, "level= is given twice"},
      {"name declared twice", "keyboard U1", 10, "the name U1 is already declared"},
      {"not a name", "keyboard 9x", 10, "\"9x\" is not a name"},
      {"USB key report of the wrong length", "key U1 03 E9", 8, "a USB key report is 5 bytes, not 2"},
      {"paired keyboard report length", "key K1 03 E9 00 00 00 00", 8, "5 bytes, not 6"},
      {"PS/2 key too long", "key P1 E0 30 E0 30 00", 8, "at most 4 scan-code bytes"},
      {"key of a receiver", "key R1 03 E9 00 00 00", 5, "only keyboards send keys"},
      {"not hex bytes", "key U1 03 G9 00 00 00", 11, "\"G9\" is not hex bytes"},
      {"odd hex digits", "request D1 battery buffer=0A0", 27, "is not hex bytes"},
      {"unclosed quote", "expect trace \"KestrelMainInit", 14, "the quote is not closed"},
      {"control character", "init\x01", 5, "control character"},
      {"escape inside quotes", "expect trace \"a\x1b[2Jb\"", 16, "control character"},
      {"tab inside quotes", "expect trace \"a\tb\"", 16, "control character"},
      {"delete inside a quoted value", "debug file=\"a\x7f\"", 14, "control character"},
      {"log file name too long", "debug file=a234567890123456789012345678901234567890123456789012345678901.txt", 12,
       "at most 64 characters"},
      {"module name too long", "load module=M2345678901234567890123456789012345678901234567890123456789012345", 13,
       "at most 64 characters"},
      {"module given as a path", "load module=../evil", 13, "plain library name"},
      {"log file given as a path", "debug file=/tmp/x.txt", 12, "plain file name"},
      {"receiver state of a keyboard", "receiver-state U1 battery=3", 16, "U1 is not a receiver"},
      {"receiver state without a field", "receiver-state R1", 16, "needs at least one field"},
      {"reason without gone", "expect device D1 present reason=not-found", 33, "reason= belongs to"},
      {"receiver paired with itself", "receiver R2 keyboard=R2", 22, "need two names"},
      {"no value after a key", "debug level=", 13, "no value after level="},
      {"unknown host call", "expect call DeviceExplode", 13, "\"DeviceExplode\" is no host call"},
      {"field a call does not have", "expect call DeviceCreate reason=replaced", 26,
       "reason= is no field of DeviceCreate"},
      {"lists of a call that has none", "expect no call DeviceRemove events=key", 29, "events= is no field"},
      {"unknown record field", "expect record U1 colour=red", 18, "\"colour\" is no argument of expect record"},
      {"record parent not declared", "expect record U1 parent=R9", 18, "parent=R9 is neither none nor"},
      {"record without a field", "expect record U1", 15, "needs at least one field"},
      {"unknown device-change message", "device-change U1 unplugged", 18, "\"unplugged\" is no message name"},
      {"device change of a PS/2 keyboard", "device-change P1 arrival", 15, "only USB devices have interfaces"},
      {"unknown switch", "request-explodes U1", 1, "unknown verb \"request-explodes\""},
      {"unknown error of a switch", "request-fails U1 error=oops", 24, "\"oops\" is no error name"},
      {"PS/2 byte place out of range", "ps2-refuses-byte 4", 18, "4 is out of range"},
      {"unknown mark", "expect trace x since=later", 22, "unknown mark \"later\""},
      {"nowait on an expectation", "expect devices 1 nowait", 18, "\"nowait\" is one argument too many"},
      {"nowait twice", "refresh nowait nowait", 16, "nowait is given twice"},
      {"name reused without again", "keyboard U1 model=usb-keyboard", 10, "`again` reuses it"},
      {"replacement of another kind", "ps2-keyboard U1 again", 14, "its replacement must be one too"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    ParseError error;
    EXPECT_FALSE(Parse(std::string(kWorld) + c.line + "\n", &scenario, &error));
    EXPECT_EQ(error.line, kWorldLines + 1);
    EXPECT_EQ(error.column, c.column);
    EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
  }
}

TEST(KstrsimParser, ANulInsideQuotesIsRefusedWithItsColumn) {
  Scenario scenario;
  ParseError error;
  std::string line = std::string("expect trace \"a") + '\0' + "b\"\n";
  EXPECT_FALSE(Parse(line, &scenario, &error));
  EXPECT_EQ(error.line, 1);
  EXPECT_EQ(error.column, 16);
  EXPECT_NE(error.what.find("control character"), std::string::npos) << error.what;
}

// The order is checked while parsing, before anything runs. The Scenario object is reused across
// the calls, and a load in one text does not count as a load in the next.
TEST(KstrsimParser, DebugSettingsComeBeforeTheLoadThatReadsThem) {
  Scenario scenario;
  ParseError error;
  EXPECT_FALSE(Parse("load\ndebug level=3\n", &scenario, &error));
  EXPECT_EQ(error.line, 2);
  EXPECT_NE(error.what.find("put debug before load"), std::string::npos);
  EXPECT_TRUE(Parse("debug level=3 flags=0x2 file=trace.txt\nload\n", &scenario, &error)) << error.what;
  // A load after an unload is a fresh one: settings may come again before it.
  EXPECT_TRUE(Parse("load\nunload\ndebug level=1\nload\n", &scenario, &error)) << error.what;
  EXPECT_FALSE(Parse("load\nload\n", &scenario, &error));
  EXPECT_EQ(error.line, 2);
}

// The text is read once from top to bottom, so a name used above its declaration is unknown and
// the error lies on the line that uses it.
TEST(KstrsimParser, NamesBecomeKnownOnlyBelowTheirDeclaration) {
  Scenario scenario;
  ParseError error;
  EXPECT_FALSE(Parse("plug R1\nreceiver R1 keyboard=K1\n", &scenario, &error));
  EXPECT_EQ(error.line, 1);
  ASSERT_TRUE(Parse("receiver R1 keyboard=K1\nplug K1\n", &scenario, &error)) << error.what;
  // One receiver line declares two names: R1 itself and K1, which gets its own kind and is
  // recorded as R1's partner.
  EXPECT_EQ(scenario.names.at("K1"), NameKind::PairedKeyboard);
  EXPECT_EQ(scenario.paired.at("R1"), "K1");
}

TEST(KstrsimParser, GoodLinesGiveTheirValues) {
  Scenario scenario;
  ParseError error;
  ASSERT_TRUE(Parse(std::string(kWorld) + "  # a comment line, then a blank one\n"
                                          "\n"
                                          "key U1 03 e9,00 0x00 00   # trailing comment\n"
                                          "roller U1 -3\n"
                                          "expect answer qd-not-implemented count=0x0C bytes=\"00 01\"\n"
                                          "expect trace \"say \\\"hi\\\" # not a comment\"\n"
                                          "register C1 D1 key,roller,0x2000001 sniffing\n",
                    &scenario, &error))
      << error.line << ":" << error.column << " " << error.what;
  ASSERT_EQ(scenario.steps.size(), (size_t)kWorldLines + 5);
  const Step& key = scenario.steps[kWorldLines];
  EXPECT_EQ(key.line, kWorldLines + 3);
  // Spaces and commas both separate bytes, letter case does not matter and a 0x prefix is allowed,
  // so the five spellings give five bytes.
  EXPECT_EQ(key.Positional(1)->bytes, (std::vector<uint8_t>{0x03, 0xE9, 0x00, 0x00, 0x00}));
  // The source text is kept as written, without the trailing comment and the blanks before it.
  EXPECT_EQ(key.source, "key U1 03 e9,00 0x00 00");
  EXPECT_EQ(scenario.steps[kWorldLines + 1].Positional(1)->number, -3);
  const Step& answer = scenario.steps[kWorldLines + 2];
  // The status name is accepted in lower case with hyphens. Its value has the top bit of 32 set
  // and must come out positive, not sign-extended.
  EXPECT_EQ(answer.Positional(0)->number, 0x80000013);
  // The -1 is the fallback for an absent keyword; 0x0C shows that it was really read.
  EXPECT_EQ(answer.Number("count", -1), 12);
  EXPECT_EQ(answer.Keyword("bytes")->bytes, (std::vector<uint8_t>{0x00, 0x01}));
  // Inside quotes a # is ordinary text and a backslash keeps the quote after it from ending the
  // string.
  EXPECT_EQ(scenario.steps[kWorldLines + 3].Positional(0)->text, "say \"hi\" # not a comment");
  const Step& reg = scenario.steps[kWorldLines + 4];
  // Names and plain numbers may be mixed in a list, and the values keep the order in which they
  // were written: key, roller, then the number.
  EXPECT_EQ(reg.Positional(2)->numbers, (std::vector<int64_t>{0x2000000, 0x2000002, 0x2000001}));
  EXPECT_TRUE(reg.Has("sniffing"));
}

TEST(KstrsimParser, CallExpectationsMarksReplacementsAndNowait) {
  Scenario scenario;
  ParseError error;
  ASSERT_TRUE(Parse(std::string(kWorld) + "mark before\n"
                                          "expect no call DeviceShow device=U1 functions=battery,channel since=before\n"
                                          "press U1 mute nowait\n"
                                          "unplug U1\n"
                                          "keyboard U1 again\n"
                                          "expect record U1 parent=none visible=TRUE\n",
                    &scenario, &error))
      << error.line << ":" << error.column << " " << error.what;
  ASSERT_EQ(scenario.steps.size(), (size_t)kWorldLines + 6);
  const Step& none = scenario.steps[kWorldLines + 1];
  EXPECT_STREQ(none.verb->name, "expect no call");
  EXPECT_EQ(none.Positional(0)->text, "DeviceShow");
  EXPECT_EQ(none.Keyword("functions")->numbers.size(), 2u);
  EXPECT_EQ(none.Keyword("since")->text, "before");
  EXPECT_TRUE(scenario.steps[kWorldLines + 2].noWait);
  EXPECT_FALSE(scenario.steps[kWorldLines + 3].noWait);
  EXPECT_TRUE(scenario.steps[kWorldLines + 4].Has("again"));
  EXPECT_EQ(scenario.steps[kWorldLines + 5].Number("visible", -1), 1);
}

// The point is that parsing returns at all, whatever the input; run it with memory checks switched
// on to get the most from it.
TEST(KstrsimParser, ArbitraryBytesNeverCrashTheParser) {
  // Every byte value in every position of a short line, and long lines.
  std::string line = "key U1 03 E9 00 00 00";
  for (size_t at = 0; at < line.size(); ++at) {
    for (int value = 0; value < 256; ++value) {
      std::string mutated = line;
      // This includes the zero byte, which std::string keeps as an ordinary character, and the
      // newline, which splits the text into two lines.
      mutated[at] = (char)value;
      Scenario scenario;
      ParseError error;
      // The result is ignored because some changes leave a good line, such as a 1 in place of a 0.
      // In all, 21 positions times 256 values are parsed.
      Parse(std::string(kWorld) + mutated + "\n", &scenario, &error);
    }
  }
  Scenario scenario;
  ParseError error;
  EXPECT_FALSE(Parse(std::string(100000, 'x'), &scenario, &error));
  EXPECT_FALSE(Parse("key U1 " + std::string(5000, '0') + "\n", &scenario, &error));
  // Forty hex digits are 160 bits, more than a 64-bit number holds, so the value must be refused
  // and not wrapped into the allowed range.
  EXPECT_FALSE(Parse(std::string(kWorld) + "roller U1 0x" + std::string(40, 'F') + "\n", &scenario, &error));
}

TEST(KstrsimParser, AHeadingOpensAChapterAtTheStepBelowIt) {
  Scenario scenario;
  ParseError error;
  ASSERT_TRUE(Parse("## The host starts the module  \n"
                    "# a plain comment is no heading\n"
                    "load\n"
                    "init\n"
                    "  ##   Devices arrive\n"
                    "\n"
                    "receiver R1 keyboard=K1\n",
                    &scenario, &error))
      << error.line << ":" << error.column << " " << error.what;
  ASSERT_EQ(scenario.steps.size(), 3u);
  EXPECT_EQ(scenario.steps[0].chapter, "The host starts the module");
  EXPECT_EQ(scenario.steps[1].chapter, "");
  EXPECT_EQ(scenario.steps[2].chapter, "Devices arrive");

  const struct {
    const char* name;
    const char* text;
    int line;
    const char* what;
  } cases[] = {
      {"heading without title", "load\n##   \ninit\n", 2, "a heading without a title"},
      {"heading at the end", "load\n## Last words\n", 2, "has no step under it"},
      {"two headings in a row", "## One\n## Two\nload\n", 1, "\"One\" has no step under it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parse(c.text, &scenario, &error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
  }
}
