/*
 * Derives the other threads' context switches by subtracting the calling thread's getrusage counts
 * from the process's.
 */
#include "ProcessUsage.h"

#include <sys/resource.h>

namespace benchworld {

namespace {
double Seconds(const timeval& t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }
}  // namespace

ProcessUsage SampleProcessUsage() {
  rusage process{}, self{};
  getrusage(RUSAGE_SELF, &process);
  getrusage(RUSAGE_THREAD, &self);
  // Voluntary plus involuntary: process 10+5 less own 3+1 leaves 11.
  return {Seconds(process.ru_utime) + Seconds(process.ru_stime),
          (process.ru_nvcsw + process.ru_nivcsw) - (self.ru_nvcsw + self.ru_nivcsw)};
}

}  // namespace benchworld
