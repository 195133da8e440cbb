// What a process costs while it waits on a named event (or mutex) that another
// process holds and nobody signals, as the viewer waits between frames. The waiter
// is this program started again ("wait event|mutex NAME"); each iteration is one
// second of wall time in which the benchmark's thread sleeps. `cpu_ms` is the
// waiter's CPU time in it, `wakeups` the times it slept and woke again.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "VoluntarySwitches.h"
#include "kwin32/windows.h"

extern char** environ;

namespace {

constexpr auto kStretch = std::chrono::seconds(1);

int RunWaiter(const char* kind, const char* name) {
  bool mutex = strcmp(kind, "mutex") == 0;
  HANDLE object = mutex ? CreateMutexA(nullptr, FALSE, name) : OpenEventA(SYNCHRONIZE, FALSE, name);
  if (object == nullptr) return 1;
  if (write(1, "r", 1) != 1) return 1;
  return WaitForSingleObject(object, INFINITE) == WAIT_FAILED ? 1 : 0;
}

double CpuSecondsOf(pid_t pid) {
  clockid_t clock;
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The waiter, started and known to have opened the object; -1 when it did not.
pid_t StartWaiter(const char* kind, const char* name) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], 1);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  char self[] = "/proc/self/exe";
  std::string kindArg = kind, nameArg = name;
  char wait[] = "wait";
  char* argv[] = {self, wait, kindArg.data(), nameArg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  char byte = 0;
  if (pid > 0 && read(ready[0], &byte, 1) != 1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  close(ready[0]);
  return pid;
}

// Arg 0: a manual-reset event; 1: a mutex this process owns.
void BM_IdleNamedWaiter(benchmark::State& state) {
  const bool mutex = state.range(0) == 1;
  const char* name = mutex ? "Local\\KwBenchIdleMutex" : "Local\\KwBenchIdleEvent";
  HANDLE object = mutex ? CreateMutexA(nullptr, TRUE, name) : CreateEventA(nullptr, TRUE, FALSE, name);
  pid_t waiter = object != nullptr ? StartWaiter(mutex ? "mutex" : "event", name) : -1;
  if (waiter < 0) {
    state.SkipWithError("no waiter");
    return;
  }
  // Into its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  double cpu = 0;
  long wakeups = 0;
  for (auto _ : state) {
    double cpuBefore = CpuSecondsOf(waiter);
    long switchesBefore = testsupport::VoluntarySwitchesOf(waiter);
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kStretch);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu += CpuSecondsOf(waiter) - cpuBefore;
    wakeups += testsupport::VoluntarySwitchesOf(waiter) - switchesBefore;
  }
  if (mutex) ReleaseMutex(object);
  else SetEvent(object);
  int status = 0;
  waitpid(waiter, &status, 0);
  CloseHandle(object);
  double iterations = double(state.iterations());
  state.counters["cpu_ms"] = cpu / iterations * 1e3;
  state.counters["wakeups"] = double(wakeups) / iterations;
}
BENCHMARK(BM_IdleNamedWaiter)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "wait") == 0) return RunWaiter(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
