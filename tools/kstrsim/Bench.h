// The bench a scenario runs on: what stands behind the host and the module. The
// simulated bench (Sim*.cpp, Linux) is the project's own Win32 layer with the
// simulated world plugged in; the Wine bench (Wine*.cpp, Windows) is the platform
// itself with the test drivers, reached through their control device. The parser,
// the verbs, the expectations and the timeline are the same on both; each bench
// builds exactly one set of these functions.
#pragma once
#include <cstddef>
#include <string>

#include "DevicePaths.h"

namespace kstrsim {

// "simulated" or "wine", as a scenario's `benches` line names them.
const char* BenchName();

// Whether the scenario's `benches` line (by default: simulated) names this bench;
// else *why says which it names.
bool RunsOnThisBench(const Scenario& scenario, std::string* why);

// Before the host is made: a fresh world and fresh module settings; whatever is
// alive now (threads, handles) is not the scenario's.
bool BenchBegin(ScenarioRun& run, std::string* why);
// Once the host is made: the bench's own slots of the host's interface record.
bool BenchHostReady(ScenarioRun& run, std::string* why);
// After the host is gone: the world is emptied and the settings put back. "" or a
// list of what the scenario left behind ("\n    ..." per item).
std::string BenchEnd(ScenarioRun& run);

// Every string the module writes to the debugger reaches `observer` on the
// writing thread (nullptr: no longer).
void BenchObserveDebugOutput(void (*observer)(const char* text));
// Drops the bench's own copy of the debugger output, if it keeps one.
void BenchForgetDebugOutput();

// The device path a handle of a driver was opened on, "" when the bench cannot say.
std::string BenchPathOfHandle(HANDLE handle);

// DBT_CONFIGCHANGED to every top-level window.
void BenchConfigChanged();

// The device paths of this bench, one row per kind of device.
const DevicePath* BenchDevicePaths(size_t* count);

}  // namespace kstrsim
