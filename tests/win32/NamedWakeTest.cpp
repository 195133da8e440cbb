// A process waiting on a named event or mutex that another process owns sleeps
// until the object changes: it does not wake while nothing happens, and it wakes
// when the object is set, released or abandoned by a killed owner.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "LayerTestUtil.h"
#include "VoluntarySwitches.h"

namespace {

enum class Shape { ManualEvent, AutoEvent, Mutex, UnnamedThenNamedEvent };

// A forked process that, once told to go, opens the object, says so on its pipe
// ('r'), waits for it and writes the wait's result as one byte. A mutex it got is
// released before it ends. It is forked before this process opens the object, so
// that it has no copy of this process's own.
struct Waiter {
  pid_t pid = -1;
  int pipe = -1;  // from it
  int go = -1;    // to it
};

Waiter ForkWaiter(Shape shape, const char* name) {
  int from[2], to[2];
  if (::pipe(from) != 0) return {};
  if (::pipe(to) != 0) {
    close(from[0]);
    close(from[1]);
    return {};
  }
  pid_t child = fork();
  if (child == 0) {
    close(from[0]);
    close(to[1]);
    char go = 0;
    if (read(to[0], &go, 1) != 1) _exit(1);
    HANDLE object = shape == Shape::Mutex ? CreateMutexA(nullptr, FALSE, name)
                                          : OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    HANDLE unnamed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char ready = object && unnamed ? 'r' : 'n';
    if (write(from[1], &ready, 1) != 1 || ready != 'r') _exit(1);
    HANDLE both[] = {unnamed, object};
    DWORD result = shape == Shape::UnnamedThenNamedEvent ? WaitForMultipleObjects(2, both, FALSE, INFINITE)
                                                         : WaitForSingleObject(object, INFINITE);
    char byte = char(result);
    if (write(from[1], &byte, 1) != 1) _exit(1);
    if (shape == Shape::Mutex) ReleaseMutex(object);
    _exit(0);
  }
  close(from[1]);
  close(to[0]);
  if (child < 0) {
    close(from[0]);
    close(to[1]);
    return {};
  }
  return Waiter{child, from[0], to[1]};
}

// Lets the waiter open the object and waits until it has.
bool Go(const Waiter& waiter) {
  char go = 'g', ready = 0;
  if (write(waiter.go, &go, 1) != 1 || read(waiter.pipe, &ready, 1) != 1 || ready != 'r') {
    kill(waiter.pid, SIGKILL);
    return false;
  }
  return true;
}

// The next byte from any of the waiters within the generous limit: which one, and what.
bool NextResult(const std::vector<Waiter>& waiters, std::vector<bool>* done, size_t* which, DWORD* result) {
  std::vector<pollfd> fds;
  for (size_t i = 0; i < waiters.size(); ++i) fds.push_back({(*done)[i] ? -1 : waiters[i].pipe, POLLIN, 0});
  if (poll(fds.data(), fds.size(), int(testsupport::kWaitLimitMs)) <= 0) return false;
  for (size_t i = 0; i < fds.size(); ++i) {
    unsigned char byte = 0;
    if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
    if (read(fds[i].fd, &byte, 1) != 1) return false;
    (*done)[i] = true;
    *which = i;
    *result = byte;
    return true;
  }
  return false;
}

bool Reaped(const Waiter& waiter) {
  int status = 0;
  close(waiter.pipe);
  close(waiter.go);
  return waitpid(waiter.pid, &status, 0) == waiter.pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The state letter of /proc/PID/stat ('S': asleep).
char StateOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  FILE* file = fopen(path, "r");
  if (!file) return '?';
  char line[512] = {};
  char state = '?';
  if (fgets(line, sizeof line, file)) {
    const char* end = strrchr(line, ')');
    if (end && end[1] == ' ') state = end[2];
  }
  fclose(file);
  return state;
}

// Each waiter is asleep (its one thread off the processor), and over a window
// that ends with a wait of this process on an event nobody sets, it does not wake
// more than the owner-death look of a mutex allows; a waiter that polled would
// wake at every millisecond of it.
void ExpectAsleepAndStill(const std::vector<Waiter>& waiters) {
  for (const Waiter& waiter : waiters) {
    bool asleep = false;
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (int look = 0; look < 2000 && !asleep; ++look) {
      asleep = StateOf(waiter.pid) == 'S';
      if (!asleep) WaitForSingleObject(never, 1);
    }
    CloseHandle(never);
    ASSERT_TRUE(asleep) << "state " << StateOf(waiter.pid);
  }
  std::vector<long> before;
  for (const Waiter& waiter : waiters) before.push_back(testsupport::VoluntarySwitchesOf(waiter.pid));
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(never, DWORD(100 / kwin32::TimeScale())), (DWORD)WAIT_TIMEOUT);
  CloseHandle(never);
  for (size_t i = 0; i < waiters.size(); ++i) {
    long after = testsupport::VoluntarySwitchesOf(waiters[i].pid);
    ASSERT_GE(before[i], 0);
    EXPECT_LE(after - before[i], 2) << "waiter " << i << " woke while nothing changed";
  }
}

struct WakeCase {
  const char* label;
  Shape shape;
  int waiters;
  DWORD expected;  // each waiter's result
};

class NamedWake : public ::testing::TestWithParam<WakeCase> {};

// Manual-reset: one set wakes every waiter. Auto-reset: each set is taken by
// exactly one waiter of one process, and none is left over. Mutex: each release
// hands it to one waiter. A wait that mixes an unnamed event with a named one
// still sleeps, on the named one's word.
TEST_P(NamedWake, WaitersInOtherProcessesSleepUntilTheObjectChanges) {
  const WakeCase& c = GetParam();
  std::string name = std::string("Local\\KwTestWake") + c.label;
  std::vector<Waiter> waiters;
  for (int i = 0; i < c.waiters; ++i) {
    waiters.push_back(ForkWaiter(c.shape, name.c_str()));
    ASSERT_GT(waiters.back().pid, 0);
  }
  HANDLE object = c.shape == Shape::Mutex
                      ? CreateMutexA(nullptr, TRUE, name.c_str())
                      : CreateEventA(nullptr, c.shape != Shape::AutoEvent, FALSE, name.c_str());
  ASSERT_NE(object, nullptr);
  for (const Waiter& waiter : waiters) ASSERT_TRUE(Go(waiter));
  ExpectAsleepAndStill(waiters);

  std::vector<bool> done(waiters.size(), false);
  size_t which = 0;
  DWORD result = 0;
  if (c.shape == Shape::ManualEvent || c.shape == Shape::UnnamedThenNamedEvent) {
    ASSERT_TRUE(SetEvent(object));
  } else if (c.shape == Shape::Mutex) {
    ASSERT_TRUE(ReleaseMutex(object));
  }
  for (size_t woken = 0; woken < waiters.size(); ++woken) {
    if (c.shape == Shape::AutoEvent) {
      ASSERT_TRUE(SetEvent(object));
    }
    ASSERT_TRUE(NextResult(waiters, &done, &which, &result)) << "waiter " << woken << " never woke";
    EXPECT_EQ(result, c.expected);
  }
  if (c.shape == Shape::AutoEvent) {
    EXPECT_EQ(WaitForSingleObject(object, 0), (DWORD)WAIT_TIMEOUT);
  }
  for (const Waiter& waiter : waiters) EXPECT_TRUE(Reaped(waiter));
  CloseHandle(object);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NamedWake,
                         ::testing::Values(WakeCase{"Manual", Shape::ManualEvent, 2, WAIT_OBJECT_0},
                                           WakeCase{"Auto", Shape::AutoEvent, 2, WAIT_OBJECT_0},
                                           WakeCase{"Mutex", Shape::Mutex, 2, WAIT_OBJECT_0},
                                           WakeCase{"Mixed", Shape::UnnamedThenNamedEvent, 1, WAIT_OBJECT_0 + 1}),
                         [](const ::testing::TestParamInfo<WakeCase>& info) { return info.param.label; });

// The owner is killed while the waiter sleeps: nothing bumps the word, and the
// waiter still gets the mutex, abandoned.
TEST(NamedWakeAbandon, AWaiterAsleepInAnotherProcessGetsTheMutexOfAKilledOwner) {
  const char* name = "Local\\KwTestWakeKilledOwner";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t owner = fork();
  if (owner == 0) {
    close(ready[0]);
    char made = CreateMutexA(nullptr, TRUE, name) ? 'y' : 'n';
    if (write(ready[1], &made, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char made = 0;
  ASSERT_EQ(read(ready[0], &made, 1), 1);
  close(ready[0]);
  ASSERT_EQ(made, 'y');

  std::vector<Waiter> waiters{ForkWaiter(Shape::Mutex, name)};
  ASSERT_GT(waiters[0].pid, 0);
  ASSERT_TRUE(Go(waiters[0]));
  ExpectAsleepAndStill(waiters);
  int status = 0;
  ASSERT_EQ(kill(owner, SIGKILL), 0);
  ASSERT_EQ(waitpid(owner, &status, 0), owner);

  std::vector<bool> done(1, false);
  size_t which = 0;
  DWORD result = 0;
  ASSERT_TRUE(NextResult(waiters, &done, &which, &result));
  EXPECT_EQ(result, (DWORD)WAIT_ABANDONED);
  EXPECT_TRUE(Reaped(waiters[0]));
}

}  // namespace
