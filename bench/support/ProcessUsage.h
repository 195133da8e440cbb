// The process's CPU time and the context switches of its other threads, which
// count every time one of them slept and woke again (or was put aside).
#pragma once
#include <chrono>

namespace benchworld {

struct ProcessUsage {
  double cpuSeconds;   // every thread's, user and system
  long otherSwitches;  // of every thread but the calling one
};

ProcessUsage SampleProcessUsage();

// What the process used while `run` ran on this thread, and the wall time it took.
struct Stretch {
  double wallSeconds;
  ProcessUsage used;
};

template <class Run>
Stretch MeasureStretch(Run&& run) {
  ProcessUsage before = SampleProcessUsage();
  auto start = std::chrono::steady_clock::now();
  run();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ProcessUsage after = SampleProcessUsage();
  return {wall, {after.cpuSeconds - before.cpuSeconds, after.otherSwitches - before.otherSwitches}};
}

}  // namespace benchworld
