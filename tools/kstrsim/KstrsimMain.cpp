// kstrsim: runs scenario files against the module in the simulated host and world,
// prints what the module did as a timeline, and checks what the scenarios expect.
//
//   kstrsim [--trace] [--json] [--quiet] [--verbose] FILE.kss...
//   kstrsim [options] --html OUT.html FILE.kss   ... and the run as a picture
//   kstrsim [options] -          steps from standard input, one at a time
//   kstrsim --list               the names a scenario can use, table by table
//   kstrsim --reference DIR      writes the reference pages (docs/) into DIR
//
// Exit status: 0 every expectation held; 1 one failed (file, line, what was
// expected, what arrived instead); 2 a file is malformed (file, line, column, what
// is wrong; nothing is run), is written for another bench, or the command line is
// wrong.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Bench.h"
#include "Reference.h"
#include "ScenarioInput.h"
#include "ScenarioParser.h"
#include "ScenarioRun.h"
#include "StoryPage.h"
#include "Timeline.h"

using namespace kstrsim;

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitMalformed = 2;

void Usage(FILE* out) {
  fputs(
      "usage: kstrsim [--trace] [--json] [--quiet] [--verbose] [--html OUT.html] FILE.kss... | -\n"
      "       kstrsim --list | --reference DIR\n"
      "  --trace      show the module's trace lines in the timeline\n"
      "  --json       the timeline as JSON lines\n"
      "  --quiet      print failures only\n"
      "  --verbose    list the host calls that are otherwise counted, none folded\n"
      "  --html OUT   also write the run of the one FILE as a sequence diagram (one HTML file)\n"
      "  --list       print the names a scenario can use, table by table\n"
      "  --reference  write the reference pages for host and client writers into DIR\n"
      "  -            read steps from standard input, one at a time (`help` lists the verbs)\n"
      "The language is described in scenarios/README.md, the interface in docs/.\n",
      out);
}

void PrintMalformed(const std::string& file, const ParseError& error) {
  fprintf(stderr, "%s:%d:%d: malformed: %s\n", file.c_str(), error.line, error.column, error.what.c_str());
}

void PrintVerbs() {
  for (const VerbSpec& verb : Verbs()) printf("  %-16s %-40s %s\n", verb.name, verb.args, verb.summary);
}

int RunInteractive(const Options& options) {
  ScenarioRun run;
  run.file = "-";
  run.options = options;
  if (!BeginRun(run)) {
    PrintFailure(run);
    return kExitFailed;
  }
  ParseState state;
  bool anyFailed = false, anyMalformed = false;
  bool prompt = isatty(STDIN_FILENO);
  std::string line;
  for (int number = 1;; ++number) {
    if (prompt) {
      printf("kss> ");
      fflush(stdout);
    }
    LineRead read = ReadBoundedLine(stdin, kLongestScenarioLine, &line);
    if (read == LineRead::End) break;
    if (read == LineRead::Endless) {
      fprintf(stderr, "-:%d: malformed: the line goes on past what a scenario can be (1 MiB); reading stops\n",
              number);
      anyMalformed = true;
      break;
    }
    if (line == "help") {
      PrintVerbs();
      continue;
    }
    Step step;
    ParseError error;
    if (!ParseLine(Verbs(), state, line, number, &step, &error)) {
      PrintMalformed("-", error);
      anyMalformed = true;
      continue;
    }
    if (step.verb == nullptr) {
      if (!step.chapter.empty()) PrintChapter(run, step.chapter);
      continue;
    }
    if (!RunStep(run, step)) {
      FlushTimeline(run);
      PrintFailure(run);
      anyFailed = true;
      run.failed = false;
    }
    FlushTimeline(run);
  }
  bool ended = EndRun(run);
  if (!ended) PrintFailure(run);
  PrintSummary(run, ended && !anyFailed ? "passed" : "FAILED");
  if (anyMalformed) return kExitMalformed;
  return ended && !anyFailed ? 0 : kExitFailed;
}

// `picture`: where the run's picture goes ("" for none).
bool RunFile(const Scenario& scenario, const Options& options, const std::string& picture) {
  ScenarioRun run;
  run.file = scenario.file;
  run.options = options;
  bool ok = BeginRun(run);
  for (const Step& step : scenario.steps) {
    if (!ok) break;
    ok = RunStep(run, step);
  }
  bool ended = EndRun(run);
  ok = ok && ended;
  if (!ok) PrintFailure(run);
  PrintSummary(run, ok ? "passed" : "FAILED");
  if (!picture.empty()) {
    std::string what;
    if (!WriteStoryPage(run, ok ? "passed" : "FAILED", picture, &what)) {
      fprintf(stderr, "kstrsim: %s: %s\n", picture.c_str(), what.c_str());
      return false;
    }
    if (options.json)
      printf("{\"picture\":\"%s\"}\n", JsonEscaped(picture).c_str());
    else if (!options.quiet)
      printf("== the run as a picture: %s\n", picture.c_str());
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered, so the timeline and the failures on stderr keep their order.
  setvbuf(stdout, nullptr, _IONBF, 0);
  Options options;
  options.actionsInOrder = true;
  std::vector<std::string> files;
  std::string picture;
  bool fromStdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--html" || arg == "--reference") {
      if (i + 1 == argc || argv[i + 1][0] == 0) {
        fprintf(stderr, "kstrsim: %s needs a %s\n", arg.c_str(), arg == "--html" ? "file to write" : "folder");
        return kExitMalformed;
      }
      if (arg == "--reference") {
        std::string what;
        if (WriteReference(argv[i + 1], &what)) return 0;
        fprintf(stderr, "kstrsim: %s\n", what.c_str());
        return kExitFailed;
      }
      picture = argv[++i];
      options.story = true;
    } else if (arg == "--list") {
      fputs(NameListing().c_str(), stdout);
      return 0;
    } else if (arg == "--trace")
      options.trace = true;
    else if (arg == "--json")
      options.json = true;
    else if (arg == "--quiet")
      options.quiet = true;
    else if (arg == "--verbose")
      options.verbose = true;
    else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "-")
      fromStdin = true;
    else if (arg.rfind("--", 0) == 0) {
      fprintf(stderr, "kstrsim: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return kExitMalformed;
    } else
      files.push_back(arg);
  }
  if (!picture.empty() && (fromStdin || files.size() != 1)) {
    fprintf(stderr, "kstrsim: --html draws the run of one scenario file\n");
    return kExitMalformed;
  }
  if (fromStdin) {
    if (!files.empty()) {
      fprintf(stderr, "kstrsim: - reads standard input alone, without files\n");
      return kExitMalformed;
    }
    return RunInteractive(options);
  }
  if (files.empty()) {
    Usage(stderr);
    return kExitMalformed;
  }
  // Every file is read and checked before anything runs.
  std::vector<Scenario> scenarios;
  bool malformed = false;
  for (const std::string& file : files) {
    std::string text, what;
    if (!ReadScenarioFile(file, &text, &what)) {
      fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
      malformed = true;
      continue;
    }
    Scenario scenario;
    ParseError error;
    if (!ParseScenario(Verbs(), file, text, &scenario, &error)) {
      PrintMalformed(file, error);
      malformed = true;
      continue;
    }
    std::string elsewhere;
    if (!RunsOnThisBench(scenario, &elsewhere)) {
      fprintf(stderr, "%s: %s\n", file.c_str(), elsewhere.c_str());
      malformed = true;
      continue;
    }
    scenarios.push_back(std::move(scenario));
  }
  if (malformed) return kExitMalformed;
  bool allPassed = true;
  for (const Scenario& scenario : scenarios) allPassed = RunFile(scenario, options, picture) && allPassed;
  return allPassed ? 0 : kExitFailed;
}
