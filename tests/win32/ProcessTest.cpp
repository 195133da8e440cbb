// Processes of the layer: CreateProcessA's program and command line, process
// handles and exit codes, named events between processes, and the file of a module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LayerTestUtil.h"
#include "kwin32/testing_process.h"

namespace {

using layertest::Limit;

// Starts a small helper program through CreateProcessA and checks what comes back: exit codes,
// lines it wrote, events it set and the sharing violations it causes. Start gathers the call's
// result, its error and the process information in a Started. ExitCodeOf then waits for the end,
// reads the code and closes both handles, so it is called once for each successful start. The
// ModuleFile tests need no child process and compare module paths with the target of
// /proc/self/exe.
std::string Helper() { return KWTEST_PROCESS_HELPER; }

struct Started {
  BOOL ok = FALSE;
  DWORD error = 0;
  PROCESS_INFORMATION info = {};
};

// The command line is taken by value because CreateProcessA wants a writable buffer, which data()
// of this copy provides; an empty string is passed as null. The last error is read straight after
// the call and means something only when ok is FALSE.
Started Start(const char* application, std::string commandLine, DWORD startFlags = 0) {
  Started started;
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = startFlags;
  started.ok = CreateProcessA(application, commandLine.empty() ? nullptr : commandLine.data(), nullptr, nullptr, FALSE,
                              0, nullptr, nullptr, &startup, &started.info);
  started.error = GetLastError();
  return started;
}

// Waits on both handles before asking for the code, since a running process would report
// STILL_ACTIVE. The start value 0xFFFF differs from the codes the tests expect, so a failed read
// shows up. Both handles are closed here and must not be used afterwards.
DWORD ExitCodeOf(Started& started) {
  EXPECT_EQ(WaitForSingleObject(started.info.hProcess, Limit()), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(started.info.hThread, Limit()), WAIT_OBJECT_0);
  DWORD code = 0xFFFF;
  EXPECT_TRUE(GetExitCodeProcess(started.info.hProcess, &code));
  CloseHandle(started.info.hThread);
  CloseHandle(started.info.hProcess);
  return code;
}

// A file that cannot be opened gives an empty list, because the first getline fails at once.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The arguments the started program receives follow the Windows rules for quotes
// and backslashes.
TEST(Process, CommandLineReachesTheProgramByTheWindowsRules) {
  struct Case {
    const char* commandTail;
    std::vector<std::string> arguments;
  };
  // Backslashes are special only in front of a quote. In the j row two of them give one backslash
  // and the quote closes the argument; in the m row three give one backslash and a literal quote.
  // In the h row they stay as they are. A doubled quote inside quotes, as in the k row, gives one
  // literal quote.
  const Case cases[] = {
      {R"(a b)", {"a", "b"}},
      {R"("b c"   d)", {"b c", "d"}},
      {R"(d\"e)", {"d\"e"}},
      {R"("f\"g")", {"f\"g"}},
      {R"(h\i Local\QuinBugShow)", {"h\\i", "Local\\QuinBugShow"}},
      {R"("j\\" k)", {"j\\", "k"}},
      {R"("k""l")", {"k\"l"}},
      {R"(m\\\"n)", {"m\\\"n"}},
  };
  // The process id keeps test programs running at the same time from sharing the file.
  std::string file = "/tmp/kwprocess." + std::to_string(getpid()) + ".txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandTail);
    // The helper sees the mode and the file as its first two arguments, so the tail begins at the
    // third. It opens the file for writing anew on each run, so no lines of the previous case
    // remain.
    Started started = Start(Helper().c_str(), "kw_process_helper args " + file + " " + c.commandTail);
    ASSERT_TRUE(started.ok) << started.error;
    EXPECT_EQ(ExitCodeOf(started), 0u);
    EXPECT_EQ(FileLines(file), c.arguments);
  }
  remove(file.c_str());
}

TEST(Process, HandlesAreSignalledWithTheExitCodeWhenTheProgramEnds) {
  Started started = Start(Helper().c_str(), "kw_process_helper exit 7");
  ASSERT_TRUE(started.ok) << started.error;
  EXPECT_NE(started.info.dwProcessId, 0u);
  EXPECT_EQ(ExitCodeOf(started), 7u);
}

// A program asked for as "X.exe" runs the file X; what cannot be found or done is
// refused with the system's errors.
TEST(Process, ProgramIsFoundByPathWithOrWithoutItsExeName) {
  // Empties the launch log, so that the count of 1 below covers just the launch that follows.
  kwin32::ProcessLaunchesClear();
  Started exe = Start((Helper() + ".exe").c_str(), "kw_process_helper.exe exit 3");
  ASSERT_TRUE(exe.ok) << exe.error;
  EXPECT_EQ(ExitCodeOf(exe), 3u);
  std::vector<kwin32::ProcessLaunch> launches = kwin32::ProcessLaunches();
  ASSERT_EQ(launches.size(), 1u);
  // The log keeps both names: the file that was run, without the suffix, and the application as it
  // was asked for.
  EXPECT_EQ(launches[0].file, Helper());
  EXPECT_EQ(launches[0].application, Helper() + ".exe");

  // Without an application name the first word of the command line is the program.
  Started fromLine = Start(nullptr, "\"" + Helper() + "\" exit 4");
  ASSERT_TRUE(fromLine.ok) << fromLine.error;
  EXPECT_EQ(ExitCodeOf(fromLine), 4u);

  Started missing = Start((Helper() + "-missing.exe").c_str(), "missing");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, (DWORD)ERROR_FILE_NOT_FOUND);
  // The program exists and the command line is valid, so the refusal comes from the start flag.
  Started handles = Start(Helper().c_str(), "kw_process_helper exit 0", STARTF_USESTDHANDLES);
  EXPECT_FALSE(handles.ok);
  EXPECT_EQ(handles.error, (DWORD)ERROR_NOT_SUPPORTED);
}

TEST(Process, OpenProcessFollowsAProcessUntilItIsGone) {
  HANDLE self = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(WaitForSingleObject(self, 0), (DWORD)WAIT_TIMEOUT);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(self, &code));
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  CloseHandle(self);

  Started started = Start(Helper().c_str(), "kw_process_helper exit 0");
  ASSERT_TRUE(started.ok);
  DWORD pid = started.info.dwProcessId;
  // The handles in started keep the process openable even if the helper has already ended.
  // ExitCodeOf closes them, and with opened closed too, the id is refused afterwards.
  HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(WaitForSingleObject(opened, Limit()), WAIT_OBJECT_0);
  CloseHandle(opened);
  EXPECT_EQ(ExitCodeOf(started), 0u);
  // Once no handle keeps it, an ended process cannot be opened any more.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, pid), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// A named event is the same event in every process of the session.
TEST(Process, AnotherProcessSetsANamedEvent) {
  const char* name = "Local\\KwTestProcessEvent";
  // The event must exist before the helper starts, because the helper only opens it and exits with
  // 1 when it is not there.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name);
  ASSERT_NE(event, nullptr);
  Started setter = Start(Helper().c_str(), std::string("kw_process_helper event ") + name);
  ASSERT_TRUE(setter.ok);
  EXPECT_EQ(WaitForSingleObject(event, Limit()), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(setter), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);  // auto-reset: taken
  CloseHandle(event);

  // Gone with its last handle: the other process finds nothing to open.
  Started late = Start(Helper().c_str(), std::string("kw_process_helper event ") + name);
  ASSERT_TRUE(late.ok);
  EXPECT_EQ(ExitCodeOf(late), 1u);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, name), nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
}

// readlink writes no terminating zero, so the string is built from the returned length. A failure
// returns -1 and gives an empty string.
std::string ProgramPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return std::string(path, n > 0 ? (size_t)n : 0);
}

// Only its address matters: it lies inside the test program, which is what a lookup by address
// needs.
const char kAnchor = 0;

TEST(ModuleFile, AnAddressFindsItsModuleAndItsFile) {
  HMODULE program = nullptr;
  // With the reference count left unchanged, the handles found here need no FreeLibrary. The
  // single call at the end matches LoadLibraryA.
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  ASSERT_TRUE(GetModuleHandleExA(flags, &kAnchor, &program));
  char path[4096];
  EXPECT_EQ(GetModuleFileNameA(program, path, sizeof(path)), (DWORD)ProgramPath().size());
  EXPECT_EQ(std::string(path), ProgramPath());
  EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof(path)), (DWORD)ProgramPath().size());

  HMODULE library = LoadLibraryA("KwTestAttach");
  ASSERT_NE(library, nullptr);
  HMODULE found = nullptr;
  FARPROC answer = GetProcAddress(library, "KwTestAnswer");
  // An exported function lies inside its library, so looking up its address must give the handle
  // that LoadLibraryA returned.
  ASSERT_TRUE(GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(answer)), &found));
  EXPECT_EQ(found, library);
  DWORD length = GetModuleFileNameA(library, path, sizeof(path));
  std::string libraryPath(path, length);
  // Only the part from the last slash on is compared, so the directory of the library does not
  // matter.
  EXPECT_EQ(libraryPath.substr(libraryPath.rfind('/')), "/KwTestAttach.so");
  EXPECT_TRUE(FreeLibrary(library));
}

TEST(ModuleFile, ShortBufferBadHandleAndCountedReferences) {
  // Five bytes hold four characters and the terminating zero, so the path is cut to its first 4.
  // The result is the buffer size, 5, not the number of characters copied.
  char small[5];
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), (DWORD)sizeof(small));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::string(small), ProgramPath().substr(0, 4));

  char path[64];
  int local = 0;
  // The address of a local variable belongs to no module.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), path, sizeof(path)), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);

  HMODULE module = nullptr;
  // Without the unchanged-count flag this asks for a counted reference, which is refused although
  // the address itself can be found.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, &kAnchor, &module));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  // Pinning a module and leaving its count unchanged contradict each other.
  EXPECT_FALSE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, nullptr,
                                  &module));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

// Sharing modes hold between the handles of different processes of a session: a
// file another process holds without sharing neither opens nor moves.
TEST(Process, AFileHeldByAnotherProcessIsShared) {
  const std::string file = "process_test_held_" + std::to_string(getpid()) + ".tmp";
  const std::string moved = file + ".moved";
  { std::ofstream(file) << "held"; }
  const std::string ready = "process_test_held_ready_" + std::to_string(getpid());
  const std::string done = "process_test_held_done_" + std::to_string(getpid());
  HANDLE readyEvent = CreateEventA(nullptr, TRUE, FALSE, ready.c_str());
  HANDLE doneEvent = CreateEventA(nullptr, TRUE, FALSE, done.c_str());
  Started child = Start(Helper().c_str(), Helper() + " hold " + file + " " + ready + " " + done);
  ASSERT_TRUE(child.ok) << child.error;
  // The helper sets this event only after it has opened the file, so the attempts below are sure
  // to meet its handle.
  ASSERT_TRUE(layertest::Signalled(readyEvent));
  SetLastError(0);
  // Every kind of sharing is offered here, so the refusal comes from the helper's handle, which
  // was opened with share mode 0.
  EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  SetLastError(0);
  EXPECT_FALSE(MoveFileExA(file.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  SetEvent(doneEvent);
  // Waits for the helper to end, so the move below cannot run while its handle is still open.
  EXPECT_EQ(ExitCodeOf(child), 0u);
  // With the other process gone, so are its handle's marks.
  EXPECT_TRUE(MoveFileExA(file.c_str(), moved.c_str(), MOVEFILE_REPLACE_EXISTING));
  // Both names are removed, so nothing stays behind whether or not the move worked.
  std::remove(moved.c_str());
  std::remove(file.c_str());
  CloseHandle(readyEvent);
  CloseHandle(doneEvent);
}

}  // namespace
