// The process's CPU time and the context switches of its other threads, which
// count every time one of them slept and woke again (or was put aside).
#pragma once

namespace benchworld {

struct ProcessUsage {
  double cpuSeconds;   // every thread's, user and system
  long otherSwitches;  // of every thread but the calling one
};

ProcessUsage SampleProcessUsage();

}  // namespace benchworld
