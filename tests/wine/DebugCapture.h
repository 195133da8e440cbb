// Runs a program as its debugger and keeps everything it writes to the debugger
// output, in order: the real channel that OutputDebugStringA feeds.
#pragma once
#include <string>
#include <vector>

#include "KestrelPlatform.h"

namespace winetest {

struct DebuggedRun {
  bool bStarted = false;         // the process was created
  bool bEnded = false;           // it ended within the limit
  DWORD dwExitCode = 0;
  DWORD dwCrashCode = 0;         // an exception nobody handled, 0 when none
  std::vector<std::string> lines;  // debugger output, one entry per string
};

// Starts `commandLine` (program path first) in `workingDir` under the debugger and
// serves its debug events until it ends. Each wait for an event is bounded by
// `limitMs`; a program that goes quiet that long is terminated and reported as
// not ended.
DebuggedRun RunUnderDebugger(const std::string& commandLine, const std::string& workingDir, DWORD limitMs);

// Path of a program beside the running one.
std::string SiblingProgram(const char* fileName);

// A fresh empty folder under the temporary folder, removed by RemoveFolder.
std::string MakeTempFolder(const char* prefix);
void RemoveFolder(const std::string& folder);

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Lines that contain `text`.
std::vector<std::string> LinesWith(const std::vector<std::string>& lines, const std::string& text);
// Index of the first line at or after `from` that contains `text`, or -1.
long FindLine(const std::vector<std::string>& lines, const std::string& text, long from = 0);
// The thread id in a trace line's prefix "NAME <id> ...", 0 when there is none.
DWORD TraceLineThread(const std::string& line);

}  // namespace winetest
