/*
 * Starts a helper program with its standard input and output on two pipes and follows it by what
 * it writes. The waits for a line, a text and the exit share one read step that appends to a
 * common buffer, so output read during one wait can still be found by a later one. Releasing the
 * child closes its input pipe. The exit wait reads until the output ends, collects the exit status
 * and then forgets the process id, so the destructor kills and reaps only a child not collected
 * yet.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace diagtest {

std::string HelperPath() { return KESTREL_DIAG_HELPER_PATH; }

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's ends out of spawned children: a child that inherited the
  // write end of an input pipe would hold off the end of input that Release is to cause.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // The result is an error number, not -1, and the id is not to be relied on after a failure, so
  // it is set back to "not started".
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here: while the parent holds out[1], the output never ends and
  // WaitForExit runs into its limit.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    WaitForExit(20000);
  }
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

bool ChildProcess::ReadSome(int limitMs) {
  if (fromChild_ < 0) return false;
  pollfd ready = {fromChild_, POLLIN, 0};
  if (poll(&ready, 1, limitMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = read(fromChild_, buffer, sizeof(buffer));
  if (got <= 0) return false;
  output_.append(buffer, (size_t)got);
  return true;
}

bool ChildProcess::WaitForLine(const std::string& line, int limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    // The added line feed lets the first line match too, and the pair around the text demands a
    // whole line: "logged" does not match "not logged".
    if (("\n" + output_).find("\n" + line + "\n") != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome((int)left.count())) return false;
  }
}

bool ChildProcess::WaitForText(const std::string& text, int limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    size_t found = output_.find(text);
    // The line feed after the text is awaited too, so the caller finds the rest of that line in
    // the output.
    if (found != std::string::npos && output_.find('\n', found) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome((int)left.count())) return false;
  }
}

void ChildProcess::Release() {
  if (toChild_ >= 0) close(toChild_);
  toChild_ = -1;
}

int ChildProcess::WaitForExit(int limitMs) {
  if (pid_ <= 0) return -1;
  // The end of its output is the sign that it has ended.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    if (!ReadSome((int)left.count())) {
      // ReadSome gives false both for the limit and for the end of output; the clock tells them
      // apart.
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      break;
    }
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return -1;
  // Once collected, the id may go to another process, so neither Kill nor the destructor may use
  // it again.
  pid_ = -1;
  // A child ended by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void ChildProcess::Kill() {
  if (pid_ > 0) kill(pid_, SIGKILL);
}

}  // namespace diagtest
