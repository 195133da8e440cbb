// QuinBshw: the viewer of the diagnostic display. It opens the display section and
// its event by name and prints every record as one line, with the time it read it.
//   QuinBshw [--once] SECTION   --once: show what is there and end
// It ends on Ctrl-C or at the end of its standard input.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "BugShowReader.h"
#include "KestrelAtomic.h"

namespace {

constexpr DWORD kWaitMs = 200;
constexpr size_t kEventNameSize = 96;

std::atomic<bool> g_stop{false};

void OnInterrupt(int) { g_stop.store(true); }

void Show(void*, bool bReport, const std::string& text) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  printf("%02d:%02d:%02d.%03d %s%s\n", (int)now.wHour, (int)now.wMinute, (int)now.wSecond, (int)now.wMilliseconds,
         bReport ? "!! " : "", text.c_str());
  fflush(stdout);
}

// The end of the input ends the viewer; input that cannot be read at all (none
// was given) leaves it to Ctrl-C.
void WatchInput() {
  char buffer[256];
  while (fread(buffer, 1, sizeof(buffer), stdin) > 0) {
  }
  if (feof(stdin)) g_stop.store(true);
}

int Usage() {
  fprintf(stderr, "usage: QuinBshw [--once] SECTION\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--once") == 0)
      once = true;
    else if (name == nullptr)
      name = argv[i];
    else
      return Usage();
  }
  if (name == nullptr || *name == '\0') return Usage();
  char eventName[kEventNameSize];
  if (snprintf(eventName, sizeof(eventName), "%s%s", name, BS_EVENT_SUFFIX) >= (int)sizeof(eventName)) return Usage();

  HANDLE hSection = OpenFileMappingA(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, name);
  if (hSection == NULL) {
    fprintf(stderr, "QuinBshw: cannot open the section %s (error %u)\n", name, (unsigned)GetLastError());
    return 1;
  }
  tBsSection* pSection = (tBsSection*)MapViewOfFile(hSection, FILE_MAP_WRITE, 0, 0, BS_SECTION_SIZE);
  if (pSection == NULL) {
    fprintf(stderr, "QuinBshw: cannot map the section %s (error %u)\n", name, (unsigned)GetLastError());
    CloseHandle(hSection);
    return 1;
  }
  // Without the event the viewer still looks at the ring at every wait's end.
  HANDLE hEvent = OpenEventA(SYNCHRONIZE, FALSE, eventName);

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  if (!once) std::thread(WatchInput).detach();
  AtomicStore(pSection->bViewerReady, 1);
  printf("QuinBshw: showing %s\n", name);
  fflush(stdout);

  tBugShowReader reader;
  BugShowReaderInit(&reader, pSection, Show, nullptr);
  BugShowReaderDrain(&reader);
  while (!once && !g_stop.load()) {
    if (hEvent != NULL)
      WaitForSingleObject(hEvent, kWaitMs);
    else
      Sleep(kWaitMs);
    BugShowReaderDrain(&reader);
  }

  AtomicStore(pSection->bViewerReady, 0);
  if (hEvent != NULL) CloseHandle(hEvent);
  UnmapViewOfFile(pSection);
  CloseHandle(hSection);
  return 0;
}
