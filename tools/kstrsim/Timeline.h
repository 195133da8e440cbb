// The timeline a person reads: one line per entry (sequence, thread, who called
// whom, decoded values with scenario names), step headers, and the calls a reader
// does not need counted instead of listed. Or the same as JSON lines for tools.
#pragma once
#include <string>

#include "CallDecoder.h"
#include "ScenarioRun.h"

namespace kstrsim {

// The lanes of the picture: the scenario's world, the host, the system's input,
// one per client ("client:" and its name) and one per thread ("thread:" and its id).
inline constexpr char kLaneWorld[] = "world";
inline constexpr char kLaneHost[] = "host";
inline constexpr char kLaneSystem[] = "system";
inline constexpr char kLaneClientPrefix[] = "client:";
inline constexpr char kLaneThreadPrefix[] = "thread:";

// A text as the inside of a JSON string.
std::string JsonEscaped(const std::string& text);

// Trace lines of the module become timeline entries of the current host.
void CaptureTraceLines(bool on);

std::string ThreadLabel(ScenarioRun& run, DWORD threadId);

// Prints the entries that arrived since the last flush.
void FlushTimeline(ScenarioRun& run);
void PrintStepHeader(ScenarioRun& run, const Step& step);
// A chapter's title, numbered in the order the chapters open.
void PrintChapter(ScenarioRun& run, const std::string& title);
void PrintFailure(ScenarioRun& run);
// The counted entries and the scenario's verdict.
void PrintSummary(ScenarioRun& run, const std::string& verdict);


// Calls that go to the count unless --verbose (list walks, lookups, lock traffic).
bool IsRoutineCall(const SimCall& call);

}  // namespace kstrsim
