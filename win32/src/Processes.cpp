// Processes: CreateProcessA starts a program by path with a Windows command line,
// OpenProcess and GetExitCodeProcess follow a process by id. A started process is
// reaped by a thread of its own, so that it never lingers once it has ended.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Core.h"
#include "kwin32/kernel32.h"
#include "kwin32/processes.h"
#include "kwin32/testing_process.h"

extern char** environ;

namespace kw {
namespace {

// What the handles of one started process share. Its end is told to the waiters
// of each of them.
struct ProcessState {
  std::atomic<bool> ended{false};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
  // Its objects that handles still lead to: an ended process that none keeps is
  // gone, whoever still holds a reference for a moment (the reaper waking them).
  std::atomic<int> heldObjects{0};
  std::mutex lock;
  std::vector<std::weak_ptr<Object>> handles;  // under lock
};

// A process handle, and the handle of its main thread (same state): signalled when
// the process has ended. One opened by id polls the system.
struct ProcessObject : Object {
  ProcessObject(pid_t p, std::shared_ptr<ProcessState> s) : Object(Kind::Process), pid(p), state(std::move(s)) {}
  const pid_t pid;
  const std::shared_ptr<ProcessState> state;  // null: a process this one did not start

  bool Waitable() const override { return true; }
  bool NeedsPolling() const override { return !state; }
  bool IsSignalledLocked(DWORD) const override { return state ? state->ended.load() : !Alive(); }
  void OnLastHandleClosed() override {
    if (state) state->heldObjects.fetch_sub(1);
  }

  // A zombie has ended even while its parent has not reaped it.
  bool Alive() const {
    if (kill(pid, 0) != 0 && errno != EPERM) return false;
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    FILE* stat = fopen(path, "re");
    if (!stat) return true;
    char line[512];
    bool ended = false;
    if (fgets(line, sizeof(line), stat)) {
      const char* end = strrchr(line, ')');
      ended = end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
    }
    fclose(stat);
    return !ended;
  }
};

struct Launches {
  std::mutex lock;
  std::map<pid_t, std::weak_ptr<ProcessState>> started;
  std::vector<kwin32::ProcessLaunch> recorded;
};
Launches& TheLaunches() {
  static Launches* launches = new Launches;
  return *launches;
}

bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = (char)tolower((unsigned char)c);
  return tail == ".exe";
}

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string ExecutableFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return std::string();
  std::string text(path, size_t(n));
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

// The file to run for a program name: as given, or without its ".exe".
std::string ResolveFile(std::string path) {
  if (Executable(path)) return path;
  if (EndsWithExe(path) && Executable(path.substr(0, path.size() - 4))) return path.substr(0, path.size() - 4);
  return std::string();
}

std::string ResolveProgram(const char* applicationName, const std::string& firstArgument) {
  std::string name = applicationName ? applicationName : firstArgument;
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty()) return std::string();
  // A bare name from the command line is looked for beside this program first,
  // then in the working folder; lpApplicationName is never searched for.
  if (!applicationName && name.find('/') == std::string::npos) {
    std::string beside = ResolveFile(ExecutableFolder() + "/" + name);
    if (!beside.empty()) return beside;
  }
  return ResolveFile(name);
}

// The argument rules of the C runtime: blanks separate arguments outside quotes;
// 2n backslashes before a quote give n and the quote delimits, 2n+1 give n and a
// literal quote; other backslashes stand for themselves; "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t length = strlen(line);
  for (;;) {
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= length) break;
    std::string argument;
    bool quoted = false;
    while (i < length && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t count = 0;
        while (i < length && line[i] == '\\') ++count, ++i;
        if (i < length && line[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < length && line[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// An ANSI environment block: "name=value" texts, each ended by a zero, and a zero.
std::vector<std::string> EnvironmentBlock(const char* block) {
  std::vector<std::string> entries;
  while (*block) {
    entries.emplace_back(block);
    block += entries.back().size() + 1;
  }
  return entries;
}

void Reap(pid_t pid, std::shared_ptr<ProcessState> state) {
  int status = 0;
  pid_t done;
  do done = waitpid(pid, &status, 0);
  while (done < 0 && errno == EINTR);
  DWORD exitCode = 0;
  if (done == pid && WIFEXITED(status))
    exitCode = (DWORD)WEXITSTATUS(status);
  else if (done == pid && WIFSIGNALED(status))
    exitCode = 128u + (DWORD)WTERMSIG(status);
  std::vector<std::shared_ptr<Object>> handles;
  {
    std::lock_guard guard(state->lock);
    state->exitCode.store(exitCode);
    state->ended.store(true);
    for (const std::weak_ptr<Object>& weak : state->handles)
      if (std::shared_ptr<Object> handle = weak.lock()) handles.push_back(std::move(handle));
  }
  state.reset();
  // A waiter that looked before `ended` was set is linked by now: its look and its
  // link are one hold of the object's lock.
  for (const std::shared_ptr<Object>& handle : handles) WakeWaitersOf(handle.get());
}

// A handle to a started process (or its main thread), known to its state.
HANDLE InsertProcessObject(pid_t pid, const std::shared_ptr<ProcessState>& state) {
  auto object = std::make_shared<ProcessObject>(pid, state);
  if (state) {
    std::lock_guard guard(state->lock);
    std::erase_if(state->handles, [](const std::weak_ptr<Object>& weak) { return weak.expired(); });
    state->handles.push_back(object);
    state->heldObjects.fetch_add(1);
  }
  return InsertObject(object);
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool Spawn(const std::string& program, const std::vector<std::string>& arguments, LPVOID environment,
           LPCSTR currentDirectory, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> entries;
  std::vector<char*> envp;
  if (environment) {
    entries = EnvironmentBlock(static_cast<const char*>(environment));
    for (const std::string& entry : entries) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No descriptor of this process but the standard streams reaches the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (currentDirectory && *currentDirectory) posix_spawn_file_actions_addchdir_np(&actions, currentDirectory);
  int result = posix_spawn(pid, program.c_str(), &actions, nullptr, argv.data(), environment ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result == 0) return true;
  return Fail(result == ENOENT    ? ERROR_FILE_NOT_FOUND
              : result == EACCES  ? ERROR_ACCESS_DENIED
              : result == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                  : ERROR_GEN_FAILURE);
}

}  // namespace
}  // namespace kw

KWIN32_API BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  kw::LayerCall layerCall;
  (void)lpProcessAttributes;
  (void)lpThreadAttributes;
  // Layer handles are not descriptors: none is ever handed to the new process.
  (void)bInheritHandles;
  if (kw::ConsumeFault("CreateProcessA")) return FALSE;
  if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // What this layer cannot do is refused rather than done differently.
  if ((dwCreationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) != 0 ||
      (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string commandLine = lpCommandLine ? lpCommandLine : lpApplicationName;
  std::vector<std::string> arguments = kw::SplitCommandLine(commandLine.c_str());
  if (arguments.empty()) arguments.push_back(lpApplicationName);
  std::string program = kw::ResolveProgram(lpApplicationName, arguments.front());
  {
    kw::Launches& launches = kw::TheLaunches();
    std::lock_guard guard(launches.lock);
    launches.recorded.push_back({lpApplicationName ? lpApplicationName : "", commandLine, arguments, program, 0});
  }
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  pid_t pid = -1;
  if (!kw::Spawn(program, arguments, lpEnvironment, lpCurrentDirectory, &pid)) return FALSE;
  auto state = std::make_shared<kw::ProcessState>();
  {
    kw::Launches& launches = kw::TheLaunches();
    std::lock_guard guard(launches.lock);
    for (auto entry = launches.started.begin(); entry != launches.started.end();)
      entry = entry->second.expired() ? launches.started.erase(entry) : std::next(entry);
    launches.started[pid] = state;
    if (!launches.recorded.empty()) launches.recorded.back().processId = (DWORD)pid;
  }
  std::thread(kw::Reap, pid, state).detach();
  lpProcessInformation->hProcess = kw::InsertProcessObject(pid, state);
  lpProcessInformation->hThread = kw::InsertProcessObject(pid, state);
  lpProcessInformation->dwProcessId = (DWORD)pid;
  lpProcessInformation->dwThreadId = (DWORD)pid;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KWIN32_API void WINAPI GetStartupInfoA(LPSTARTUPINFOA lpStartupInfo) {
  kw::LayerCall layerCall;
  if (!lpStartupInfo) return;
  memset(lpStartupInfo, 0, sizeof(*lpStartupInfo));
  lpStartupInfo->cb = sizeof(*lpStartupInfo);
}

KWIN32_API HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
  kw::LayerCall layerCall;
  (void)dwDesiredAccess;
  (void)bInheritHandle;
  if (kw::ConsumeFault("OpenProcess")) return nullptr;
  pid_t pid = (pid_t)dwProcessId;
  std::shared_ptr<kw::ProcessState> state;
  {
    kw::Launches& launches = kw::TheLaunches();
    std::lock_guard guard(launches.lock);
    auto found = launches.started.find(pid);
    if (found != launches.started.end()) state = found->second.lock();
  }
  // Once it has ended and no handle keeps it, it is gone.
  if (state && state->ended.load() && state->heldObjects.load() == 0) state.reset();
  // No such process (the system's idle process, id 0, cannot be opened either).
  if (!state && (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = kw::InsertProcessObject(pid, state);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

KWIN32_API BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  kw::LayerCall layerCall;
  auto process = kw::LookupAs<kw::ProcessObject>(hProcess, kw::Kind::Process);
  if (!process || !lpExitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (process->state) {
    // Its code and its end are one change.
    std::lock_guard guard(process->state->lock);
    *lpExitCode = process->state->exitCode.load();
  }
  else
    *lpExitCode = process->Alive() ? STILL_ACTIVE : 0;
  return TRUE;
}

namespace kwin32 {

std::vector<ProcessLaunch> ProcessLaunches() {
  kw::Launches& launches = kw::TheLaunches();
  std::lock_guard guard(launches.lock);
  return launches.recorded;
}

void ProcessLaunchesClear() {
  kw::Launches& launches = kw::TheLaunches();
  std::lock_guard guard(launches.lock);
  launches.recorded.clear();
}

}  // namespace kwin32
