/*
 * Starts the external programs of the browser test and hands their results back as exit codes and
 * files. A caller finds the browser with FindChromium, makes a profile with NewFolder, passes both
 * to HeadlessChromium for the base arguments, appends its own and gives the list to RunProgram.
 * RunProgram blocks until the child has ended, so ReadFile can then take the whole output.
 */
#include "BrowserRun.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace browsertest {

namespace {

bool Executable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

}  // namespace

int RunProgram(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath) {
  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, and the null after them marks the end of the list
  // for posix_spawnp.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!outPath.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so anything but 0 means there is no child to
  // wait for.
  if (started != 0) return -1;
  int status = 0;
  // A child ended by a signal has no exit status and also gives -1.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string FindChromium() {
  // A setting that is not empty wins without a check that it can be executed.
  if (const char* setting = getenv("KESTREL_CHROMIUM"); setting != nullptr && *setting) return setting;
  const char* path = getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  std::string folder;
  while (std::getline(folders, folder, ':'))
    for (const char* name : {"chromium", "chromium-browser"})
      if (Executable(folder + "/" + name)) return folder + "/" + name;
  return "";
}

std::vector<std::string> HeadlessChromium(const std::string& chromium, const std::string& profile) {
  std::vector<std::string> args = {chromium,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  if (geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

std::string NewFolder(const std::string& parent, const std::string& stem) {
  // mkdtemp overwrites the six X's in place, hence the writable copy with its own terminating
  // zero.
  std::string pattern = parent + "/" + stem + "-XXXXXX";
  std::vector<char> text(pattern.begin(), pattern.end());
  text.push_back(0);
  return mkdtemp(text.data()) != nullptr ? std::string(text.data()) : std::string();
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "".
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace browsertest
