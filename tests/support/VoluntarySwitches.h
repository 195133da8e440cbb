// How many times a process's main thread gave up the processor of its own accord
// (slept and woke again), from /proc/PID/status; -1 when it cannot be read.
#pragma once
#include <sys/types.h>

#include <cstdio>

namespace testsupport {

inline long VoluntarySwitchesOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", int(pid));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return -1;
  char line[256];
  long switches = -1;
  while (fgets(line, sizeof line, file))
    if (sscanf(line, "voluntary_ctxt_switches: %ld", &switches) == 1) break;
  fclose(file);
  return switches;
}

}  // namespace testsupport
