// The other process of the multi-process tests. It reports on its standard output
// and waits for the end of its standard input where a test must hold it.
//   log LABEL COUNT [hold]   traces COUNT lines "LABEL i" to the log; with hold it
//                            then waits and traces "LABEL after"
//   config                   prints the settings read at load
//   mutex-own NAME [die]     creates NAME asking for ownership, prints the last error
//                            and whether it owns it, waits, then releases it (or
//                            ends without releasing it with die)
//   mutex-take NAME [die]    opens NAME, waits for it, prints the wait's result,
//                            waits, then releases it (or ends without with die)
//   display LABEL COUNT      traces COUNT error lines "LABEL i" and prints "done"
//   display-hold [keep]      traces one error line, prints whether it connected to
//                            the display, waits, then detaches as an unload does
//                            (with keep it ends without detaching)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugDisplay.h"

namespace {

void Say(const char* line) {
  fputs(line, stdout);
  fflush(stdout);
}

void SayNumber(const char* word, unsigned value) {
  printf("%s %u\n", word, value);
  fflush(stdout);
}

void WaitForRelease() {
  char buffer[64];
  while (read(0, buffer, sizeof(buffer)) > 0) {
  }
}

void LoadSettings() {
  DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
  DebugLogInit();
}

int Log(int argc, char** argv) {
  if (argc < 4) return 2;
  LoadSettings();
  const char* label = argv[2];
  int count = atoi(argv[3]);
  bool hold = argc > 4 && strcmp(argv[4], "hold") == 0;
  for (int i = 0; i < count; ++i) DebugTrace(DEBUG_FLAG_MODULE, "%s %d\n", label, i);
  Say("logged\n");
  if (hold) {
    WaitForRelease();
    DebugTrace(DEBUG_FLAG_MODULE, "%s after\n", label);
    Say("done\n");
  }
  return 0;
}

int Config() {
  LoadSettings();
  printf("level %X flags %X file %s\n", (unsigned)AtomicLoad(g_dwDebugLevel), (unsigned)AtomicLoad(g_dwDebugFlags),
         g_sDebugLogFile);
  fflush(stdout);
  return 0;
}

// Ending the process while owning the mutex abandons it.
int EndWith(HANDLE hMutex, bool owned, bool die) {
  WaitForRelease();
  if (die) _exit(0);
  if (owned) ReleaseMutex(hMutex);
  CloseHandle(hMutex);
  return 0;
}

int MutexOwn(int argc, char** argv) {
  if (argc < 3) return 2;
  bool die = argc > 3 && strcmp(argv[3], "die") == 0;
  SetLastError(NO_ERROR);
  HANDLE hMutex = CreateMutexA(NULL, TRUE, argv[2]);
  if (hMutex == NULL) return 3;
  SayNumber("created", (unsigned)GetLastError());
  // A wait that does not block is satisfied only for the owner (another level).
  bool owned = WaitForSingleObject(hMutex, 0) == WAIT_OBJECT_0;
  if (owned) ReleaseMutex(hMutex);
  SayNumber("owns", owned ? 1u : 0u);
  return EndWith(hMutex, owned, die);
}

int MutexTake(int argc, char** argv) {
  if (argc < 3) return 2;
  bool die = argc > 3 && strcmp(argv[3], "die") == 0;
  HANDLE hMutex = CreateMutexA(NULL, FALSE, argv[2]);
  if (hMutex == NULL) return 3;
  DWORD dwWait = WaitForSingleObject(hMutex, INFINITE);
  SayNumber("took", (unsigned)dwWait);
  return EndWith(hMutex, dwWait == WAIT_OBJECT_0 || dwWait == WAIT_ABANDONED, die);
}

int Display(int argc, char** argv) {
  if (argc < 4) return 2;
  LoadSettings();
  int count = atoi(argv[3]);
  for (int i = 0; i < count; ++i) DebugError("%s %d\n", argv[2], i);
  Say("done\n");
  return 0;
}

int DisplayHold(int argc, char** argv) {
  bool keep = argc > 2 && strcmp(argv[2], "keep") == 0;
  LoadSettings();
  DebugError("holding\n");
  SayNumber("connected", AtomicLoad(BsData) != NULL ? 1u : 0u);
  WaitForRelease();
  if (keep) return 0;
  DebugProcessDetach(FALSE);
  Say("detached\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "log") return Log(argc, argv);
  if (mode == "config") return Config();
  if (mode == "mutex-own") return MutexOwn(argc, argv);
  if (mode == "mutex-take") return MutexTake(argc, argv);
  if (mode == "display") return Display(argc, argv);
  if (mode == "display-hold") return DisplayHold(argc, argv);
  return 2;
}
