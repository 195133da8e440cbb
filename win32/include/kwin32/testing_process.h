// Test hooks of the Win32 layer for process starts. Not part of the Win32 API.
#pragma once
#include <string>
#include <vector>

#include "kwin32/types.h"

#define KWIN32_TESTAPI __attribute__((visibility("default")))

namespace kwin32 {

// What CreateProcessA was asked for, in order: the application name (empty when
// NULL), the command line, its arguments and the file it resolved to (empty when
// none was found), and the id of the process started (0 when none was).
struct ProcessLaunch {
  std::string application;
  std::string commandLine;
  std::vector<std::string> arguments;
  std::string file;
  DWORD processId = 0;
};
KWIN32_TESTAPI std::vector<ProcessLaunch> ProcessLaunches();
KWIN32_TESTAPI void ProcessLaunchesClear();

}  // namespace kwin32
