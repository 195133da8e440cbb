// Named objects end with the last process that holds them, however it ends: a
// killed process leaves no section, event or mutex behind, and the names it held
// are free for fresh objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "LayerTestUtil.h"

extern char** environ;

namespace {

// The file behind a named object of this session.
std::string SharedFile(const char* kind, const char* bareName) {
  const char* session = getenv("KWIN32_SESSION");
  return std::string("/dev/shm/kw.") + (session ? session : "none") + "." + kind + "." + bareName;
}

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// A child that makes the three objects (the mutex owned, the event set, the
// section written), says so on the pipe and waits to be killed.
pid_t ChildHoldingObjects(const char* section, const char* event, const char* mutex) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    HANDLE hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, section);
    auto* view = hSection ? static_cast<char*>(MapViewOfFile(hSection, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (view) strcpy(view, "left by the killed process");
    HANDLE hEvent = CreateEventA(nullptr, TRUE, TRUE, event);
    HANDLE hMutex = CreateMutexA(nullptr, TRUE, mutex);
    char made = view && hEvent && hMutex ? 'y' : 'n';
    if (write(ready[1], &made, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char made = 0;
  if (child < 0 || read(ready[0], &made, 1) != 1 || made != 'y') {
    if (child > 0) kill(child, SIGKILL);
    child = -1;
  }
  close(ready[0]);
  return child;
}

bool KillAndReap(pid_t child) {
  int status = 0;
  return kill(child, SIGKILL) == 0 && waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

}  // namespace

TEST(NamedLifetime, AKilledProcessLeavesNoObjectAndItsNamesMakeFreshOnes) {
  pid_t child =
      ChildHoldingObjects("Local\\KwTestKilledSection", "Local\\KwTestKilledEvent", "Local\\KwTestKilledMutex");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(KillAndReap(child));

  // Nobody holds them: they are gone, as on Windows.
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Local\\KwTestKilledSection"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "Local\\KwTestKilledEvent"), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(Exists(SharedFile("section", "KwTestKilledSection")));
  EXPECT_FALSE(Exists(SharedFile("event", "KwTestKilledEvent")));

  // The names make new objects: cleared memory, an event not set, a mutex free.
  HANDLE section =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Local\\KwTestKilledSection");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[0], 0);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "Local\\KwTestKilledEvent");
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "Local\\KwTestKilledMutex");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), (DWORD)WAIT_OBJECT_0);
  ReleaseMutex(mutex);

  UnmapViewOfFile(view);
  CloseHandle(section);
  CloseHandle(event);
  CloseHandle(mutex);
  EXPECT_FALSE(Exists(SharedFile("section", "KwTestKilledSection")));
  EXPECT_FALSE(Exists(SharedFile("event", "KwTestKilledEvent")));
  EXPECT_FALSE(Exists(SharedFile("mutex", "KwTestKilledMutex")));
}

TEST(NamedLifetime, NamesNobodyLooksAtAgainGoWhenTheNextProcessStarts) {
  pid_t child = ChildHoldingObjects("Local\\KwTestForgottenSection", "Local\\KwTestForgottenEvent",
                                    "Local\\KwTestForgottenMutex");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(KillAndReap(child));
  ASSERT_TRUE(Exists(SharedFile("section", "KwTestForgottenSection")));  // nobody has looked yet

  // A fresh process of the session whose first named object has another name.
  const char* argv[] = {KWTEST_PROCESS_HELPER, "event", "Local\\KwTestNoSuchEvent", nullptr};
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(helper, &status, 0), helper);
  EXPECT_TRUE(WIFEXITED(status));

  EXPECT_FALSE(Exists(SharedFile("section", "KwTestForgottenSection")));
  EXPECT_FALSE(Exists(SharedFile("event", "KwTestForgottenEvent")));
  EXPECT_FALSE(Exists(SharedFile("mutex", "KwTestForgottenMutex")));
}
