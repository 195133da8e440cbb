/*
 * Turns the calls recorded by the simulated host into a listing on stdout, plain or as JSON lines,
 * and into story entries for the picture. FlushTimeline does the main work: it takes the calls
 * after run.printedUpTo, counts those not to be listed, makes rows of the others, folds repeats
 * within a scan and hands the rest to PrintRow. Chapters, steps and failures are told to the story
 * first and printed afterwards, so a quiet run still has a full story. Flushes have to happen
 * while run.host exists, since without it nothing is read. PrintSummary belongs at the end,
 * because it reports the counts the flushes gathered.
 */
#include "Timeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Bench.h"
#include "CallDecoder.h"
#include "CallRecords.h"
#include "KestrelInput.h"
#include "ScenarioNames.h"

namespace kstrsim {

namespace {

// Looks up the current host for each line, so the observer may be installed before a host exists;
// lines that arrive without one are dropped.
void OnTrace(const char* text) {
  SimHost* pHost = SimHostCurrent();
  if (pHost == nullptr) return;
  // A copy, because the line ends and the prefix are cut off in place.
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // "ORKAKSTR <0003> " repeats what the timeline's thread column says.
  if (line.rfind("ORKAKSTR <", 0) == 0) {
    // In "ORKAKSTR <0003> text" the "> " is found at 14, so 16 characters go and "text" stays. The
    // limit of 20 keeps a "> " further on in the message from being taken for the end of the
    // prefix.
    size_t end = line.find("> ");
    if (end != std::string::npos && end < 20) line.erase(0, end + 2);
  }
  // Begun and ended at once, since a trace line has no duration. The operation name "trace" is
  // what the rest of this file tests to tell such lines from the host's other notes.
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "trace", {}, line.c_str());
  SimHostRecordEnd(pHost, seq, 0);
}

}  // namespace

// Works byte by byte and leaves bytes from 0x80 up as they are, so UTF-8 text passes through
// whole. It adds no surrounding quotes; the caller's format supplies them.
std::string JsonEscaped(const std::string& text) {
  std::string out;
  // Has to be unsigned: with a signed char a UTF-8 byte would be negative, count as less than 0x20
  // and be escaped as a control character.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += (char)c;
    }
  }
  return out;
}

// Passing nullptr removes the observer again.
void CaptureTraceLines(bool on) { BenchObserveDebugOutput(on ? &OnTrace : nullptr); }

// Gives a name and a number of at least four digits: thread 3 without a recorded name becomes
// "thread <0003>". Without a host the fallback name is used too, which is why MeetThread stores
// labels while the host is there.
std::string ThreadLabel(ScenarioRun& run, DWORD threadId) {
  std::string name = "thread";
  if (run.host != nullptr) {
    // Held only while the names are searched. The loop does not stop at a match, so the last entry
    // for an id wins.
    std::lock_guard guard(run.host->recorder.lock);
    for (const auto& entry : run.host->recorder.threadNames)
      if (entry.first == threadId) name = entry.second;
  }
  // Room for 47 characters; snprintf cuts a longer label.
  char text[48];
  snprintf(text, sizeof(text), "%s <%04u>", name.c_str(), (unsigned)threadId);
  return text;
}

// Compares whole names, so "DeviceForEach callback" needs an entry of its own beside
// "DeviceForEach".
bool IsRoutineCall(const SimCall& call) {
  static const char* const kRoutine[] = {"DeviceForEach",        "DeviceForEach callback", "DeviceGet",
                                         "DeviceGetParameter",   "CM_Get_Parent",          "CM_Get_Device_IDA",
                                         "CM_Get_DevNode_Status"};
  for (const char* name : kRoutine)
    if (call.operation == name) return true;
  return false;
}

namespace {

// Thread 12 becomes "thread:12". CallLanes, MeetThread and the trace entries all build the key
// here, so an arrow and the facts stored about its thread meet under the same key.
std::string ThreadLane(DWORD threadId) { return kLaneThreadPrefix + std::to_string(threadId); }

// Who talked to whom: a call into the host goes from the module's thread to the
// host, or on to the client or the system it was for; a call into the module goes
// from the host to the thread it ran on.
void CallLanes(const ScenarioRun& run, const SimCall& call, bool byScenario, std::string* from, std::string* to) {
  std::string thread = ThreadLane(call.dwThreadId);
  // Tested before the direction, so a call the scenario made itself is never drawn as coming from
  // a module thread.
  if (byScenario) {
    *from = kLaneWorld;
    *to = kLaneHost;
  } else if (call.direction == SIM_CALL_TO_MODULE) {
    *from = kLaneHost;
    *to = thread;
  } else if (call.direction == SIM_CALL_TO_HOST) {
    *from = thread;
    *to = kLaneHost;
    // The host lane set above stays unless the registration in args[1] is found; one that belongs
    // to client A gives "client:A".
    if (call.operation == "DeviceDispatchEvent") {
      std::string client;
      if (run.RegistrationOf(call.args[1], &client) != nullptr) *to = kLaneClientPrefix + client;
    } else if (call.operation == "DeviceControl" && call.args[0] == KESTREL_SEND_INPUT_DEVICE_ID) {
      *to = kLaneSystem;
    }
  } else {
    *from = kLaneHost;
    *to = kLaneHost;
  }
}

}  // namespace

namespace {

// One entry of the timeline as printed: a call, or a trace line.
struct TimelineRow {
  // A copy, since the row is used after the loop over the fetched calls has ended.
  SimCall call;
  // Described while the call's names were known; FoldScans compares this text, so calls that read
  // alike count as identical.
  std::string text;
  bool byScenario = false;
  unsigned count = 1;   // identical calls of its scan folded into it
  bool folded = false;  // folded into an earlier row
};

// Identical calls repeated within one scan (a thread's calls up to its
// DeviceScanComplete) become one row with a count: a scan walks every device
// again for each interface class, and a reader wants what changed.
void FoldScans(std::vector<TimelineRow>& rows) {
  // Threads interleave in the rows, so each has its own start. Rows live for one flush only: calls
  // printed before their DeviceScanComplete arrived are not folded later.
  std::map<DWORD, size_t> scanStart;  // per thread: index of the first row of its scan
  for (size_t i = 0; i < rows.size(); ++i) {
    const SimCall& end = rows[i].call;
    if (scanStart.find(end.dwThreadId) == scanStart.end()) scanStart[end.dwThreadId] = i;
    if (end.operation != "DeviceScanComplete") continue;
    // With texts A, B, A from one thread before its DeviceScanComplete, the third row is marked
    // folded and the first gets count 2. The first row keeps its place and sequence number. The
    // direction has to match as well as the text, and trace lines are left alone.
    for (size_t a = scanStart[end.dwThreadId]; a < i; ++a) {
      TimelineRow& first = rows[a];
      if (first.folded || first.call.dwThreadId != end.dwThreadId || first.call.operation == "trace") continue;
      for (size_t b = a + 1; b < i; ++b) {
        TimelineRow& again = rows[b];
        if (again.folded || again.call.dwThreadId != end.dwThreadId || again.call.direction != first.call.direction ||
            again.text != first.text)
          continue;
        again.folded = true;
        ++first.count;
      }
    }
    // The next scan starts after this row, so the same call in two scans is listed twice.
    scanStart[end.dwThreadId] = i + 1;
  }
}

void PrintRow(ScenarioRun& run, const TimelineRow& row) {
  const SimCall& call = row.call;
  bool isTrace = call.operation == "trace";
  std::string text = row.text;
  if (row.count > 1) text += "  (" + std::to_string(row.count) + " times in this scan)";
  // FlushTimeline has already told trace lines to the story; telling them here would show them
  // twice.
  if (!isTrace) {
    StoryEntry entry{StoryEntry::Kind::Call, text};
    entry.sequence = call.ulSequence;
    entry.count = row.count;
    CallLanes(run, call, row.byScenario, &entry.from, &entry.to);
    run.Tell(entry);
  }
  // Comes after run.Tell, so a quiet run still fills the story.
  if (run.options.quiet) return;
  const char* arrow = row.byScenario                         ? "scenario -> host"
                      : call.direction == SIM_CALL_TO_HOST   ? "module -> host  "
                      : call.direction == SIM_CALL_TO_MODULE ? "host   -> module"
                      : isTrace                              ? "module trace    "
                                                             : "host   note     ";
  if (run.options.json) {
    std::string args;
    // Only the first ulArgCount arguments are written, each as a quoted string with commas between
    // them.
    for (ULONG i = 0; i < call.ulArgCount; ++i) args += (i ? ",\"" : "\"") + Hex(call.args[i]) + "\"";
    // Built a piece at a time: GCC's -O3 takes a chain of + with a literal first for an overlapping copy.
    std::string result = "null";
    // Notes have no result, so they keep the bare JSON null, while a real result is a quoted
    // string.
    if (call.bDone && call.direction != SIM_CALL_NOTE) {
      result = "\"";
      result += Hex(call.result);
      result += '"';
    }
    printf(
        "{\"seq\":%u,\"thread\":\"%s\",\"direction\":\"%s\",\"call\":\"%s\",\"args\":[%s],\"result\":%s,"
        "\"count\":%u,\"text\":\"%s\"}\n",
        (unsigned)call.ulSequence, JsonEscaped(ThreadLabel(run, call.dwThreadId)).c_str(),
        row.byScenario                         ? "scenario->host"
        : call.direction == SIM_CALL_TO_HOST   ? "module->host"
        : call.direction == SIM_CALL_TO_MODULE ? "host->module"
                                               : "note",
        JsonEscaped(call.operation).c_str(), args.c_str(), result.c_str(), row.count, JsonEscaped(row.text).c_str());
  } else {
    printf("%5u  %-18s %s  %s\n", (unsigned)call.ulSequence, ThreadLabel(run, call.dwThreadId).c_str(), arrow,
           text.c_str());
  }
}


// What the picture's lanes need to know of a thread, learnt while the host is there.
void MeetThread(ScenarioRun& run, const SimCall& call) {
  // The first sight of a thread creates its entry. Each field is filled only while empty, so the
  // first label, function and device stay.
  ScenarioRun::StoryThread& thread = run.storyThreads[ThreadLane(call.dwThreadId)];
  if (thread.label.empty()) thread.label = ThreadLabel(run, call.dwThreadId);
  if (call.operation == "trace" && thread.function.empty()) {
    // "ScanThread - Entry" gives the function "ScanThread". Without " - Entry" substr returns the
    // whole line, which the npos test then rejects. A bare "Thread" is too short to count as a
    // name.
    size_t entry = call.detail.find(" - Entry");
    std::string function = call.detail.substr(0, entry);
    if (entry != std::string::npos && function.size() > 6 && function.compare(function.size() - 6, 6, "Thread") == 0)
      thread.function = function;
  }
  if (call.operation == "DeviceDispatchEvent" && thread.device.empty()) thread.device = DeviceLabel(run, call.args[0]);
}

// Only appends, so a client keeps its place in the order first met, even if run.clients no longer
// holds it later.
void MeetClients(ScenarioRun& run) {
  for (const auto& [name, client] : run.clients)
    if (std::find(run.storyClients.begin(), run.storyClients.end(), name) == run.storyClients.end())
      run.storyClients.push_back(name);
}

}  // namespace

void FlushTimeline(ScenarioRun& run) {
  if (run.host == nullptr) return;
  // A quiet run without a picture shows nothing of what it reads: no row is made.
  bool shown = !run.options.quiet || run.options.story;
  if (run.options.story) MeetClients(run);
  std::vector<TimelineRow> rows;
  // Stops at the first call that has not returned, so finished calls behind it wait for a later
  // flush and the listing stays in sequence order.
  for (const SimCall& call : CallsSince(run, run.printedUpTo + 1)) {
    // A call still running is printed once it has returned.
    if (!call.bDone && call.direction != SIM_CALL_NOTE) break;
    // Moved on for hidden calls as well, otherwise the next flush would count them again.
    run.printedUpTo = call.ulSequence;
    bool isTrace = call.operation == "trace";
    if (run.options.story && (isTrace || call.direction != SIM_CALL_NOTE)) MeetThread(run, call);
    // Told whether or not --trace is given, since the page has its own switch for traces. The
    // flush's calls are told only later, by PrintRow, so the sequence number is what relates the
    // two.
    if (isTrace) {
      StoryEntry entry{StoryEntry::Kind::Trace, call.detail};
      entry.sequence = call.ulSequence;
      entry.from = ThreadLane(call.dwThreadId);
      run.Tell(entry);
    }
    // LearnNames runs before the description is made and RetireNames after it, and both run for
    // hidden calls too, because later descriptions depend on the names.
    LearnNames(run, call);
    bool hidden = (isTrace && !run.options.trace) || (!isTrace && IsRoutineCall(call) && !run.options.verbose);
    if (hidden) {
      run.hiddenCounts[isTrace ? "trace lines" : call.operation]++;
    } else if (shown) {
      TimelineRow row;
      row.call = call;
      row.text = DescribeCall(run, call);
      row.byScenario = run.IsScenarioCall(call.ulSequence);
      rows.push_back(std::move(row));
    }
    RetireNames(run, call);
  }
  // Folding needs all rows of the flush, which is why they are collected before the first is
  // printed.
  if (!run.options.verbose) FoldScans(rows);
  for (const TimelineRow& row : rows)
    if (!row.folded) PrintRow(run, row);
}

// The number goes up in quiet runs too, so numbering does not depend on the options.
void PrintChapter(ScenarioRun& run, const std::string& title) {
  int number = ++run.chapters;
  run.Tell({StoryEntry::Kind::Chapter, title});
  if (run.options.quiet) return;
  if (run.options.json)
    printf("{\"chapter\":%d,\"title\":\"%s\"}\n", number, JsonEscaped(title).c_str());
  else
    printf("\n=== Chapter %d: %s ===\n", number, title.c_str());
}

void PrintStepHeader(ScenarioRun& run, const Step& step) {
  StoryEntry entry{StoryEntry::Kind::Step, step.source};
  entry.line = step.line;
  run.Tell(entry);
  if (run.options.quiet) return;
  if (run.options.json)
    printf("{\"step\":%d,\"file\":\"%s\",\"source\":\"%s\"}\n", step.line, JsonEscaped(run.file).c_str(),
           JsonEscaped(step.source).c_str());
  else
    printf("-- line %d: %s\n", step.line, step.source.c_str());
}

// Ignores the quiet option. With JSON the failure goes to stdout as a line for tools, and the
// readable form goes to stderr in both cases, so it never mixes with the JSON lines.
void PrintFailure(ScenarioRun& run) {
  const Failure& f = run.failure;
  StoryEntry entry{StoryEntry::Kind::Failure, "expected: " + f.expected + "; instead: " + f.instead};
  entry.line = f.line;
  entry.passed = false;
  run.Tell(entry);
  if (run.options.json) {
    printf("{\"failure\":{\"file\":\"%s\",\"line\":%d,\"expected\":\"%s\",\"instead\":\"%s\"}}\n",
           JsonEscaped(run.file).c_str(), f.line, JsonEscaped(f.expected).c_str(), JsonEscaped(f.instead).c_str());
  }
  fprintf(stderr, "%s:%d: FAILED\n  expected: %s\n  instead:  %s\n", run.file.c_str(), f.line, f.expected.c_str(),
          f.instead.c_str());
}

// A quiet run that failed gets past this test, but prints a summary only as JSON; the plain form
// below checks quiet again.
void PrintSummary(ScenarioRun& run, const std::string& verdict) {
  if (run.options.quiet && !run.failed) return;
  // Builds a list such as "12 DeviceGet, 3 trace lines" from the calls FlushTimeline hid.
  std::string counted;
  for (const auto& [what, count] : run.hiddenCounts)
    counted += (counted.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  if (run.options.json) {
    printf("{\"scenario\":\"%s\",\"verdict\":\"%s\",\"counted\":\"%s\",\"notes\":\"%s\"}\n",
           JsonEscaped(run.file).c_str(), verdict.c_str(), JsonEscaped(counted).c_str(),
           JsonEscaped(run.notes).c_str());
    return;
  }
  if (!run.options.quiet) {
    if (!counted.empty()) printf("   (counted, not listed: %s; --verbose or --trace lists them)\n", counted.c_str());
    if (!run.notes.empty()) printf("   (note: %s)\n", run.notes.c_str());
    printf("== %s: %s\n", run.file.c_str(), verdict.c_str());
  }
}

}  // namespace kstrsim
