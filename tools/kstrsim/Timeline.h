// The timeline a person reads: one line per entry (sequence, thread, who called
// whom, decoded values with scenario names), step headers, and the calls a reader
// does not need counted instead of listed. Or the same as JSON lines for tools.
#pragma once
#include <string>

#include "ScenarioRun.h"

namespace kstrsim {

// The lanes of the picture: the scenario's world, the host, the system's input,
// one per client ("client:" and its name) and one per thread ("thread:" and its id).
inline constexpr char kLaneWorld[] = "world";
inline constexpr char kLaneHost[] = "host";
inline constexpr char kLaneSystem[] = "system";
inline constexpr char kLaneClientPrefix[] = "client:";
inline constexpr char kLaneThreadPrefix[] = "thread:";

// Trace lines of the module become timeline entries of the current host.
void CaptureTraceLines(bool on);

std::string ThreadLabel(ScenarioRun& run, DWORD threadId);
// One call, decoded (without sequence and thread).
std::string DescribeCall(ScenarioRun& run, const SimCall& call);
// A device by its scenario name ("K1"), else its DUID in hex.
std::string DeviceLabel(const ScenarioRun& run, uint64_t duid);

// Prints the entries that arrived since the last flush.
void FlushTimeline(ScenarioRun& run);
void PrintStepHeader(ScenarioRun& run, const Step& step);
// A chapter's title, numbered in the order the chapters open.
void PrintChapter(ScenarioRun& run, const std::string& title);
void PrintFailure(ScenarioRun& run);
// The counted entries and the scenario's verdict.
void PrintSummary(ScenarioRun& run, const std::string& verdict);

// The event a dispatch was for: the module passes the data and the registration,
// not the code, so a registration of several events is told apart by the data.
ULONG DispatchedEventKind(const WorldClient::Registration* reg, ULONG data);

// The 32-bit little-endian value at `offset` of a recorded block (0 past its end).
ULONG Le32(const std::vector<BYTE>& data, size_t offset);

// Calls that go to the count unless --verbose (list walks, lookups, lock traffic).
bool IsRoutineCall(const SimCall& call);

}  // namespace kstrsim
