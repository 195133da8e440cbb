// The program that the process tests start through CreateProcessA.
//   args FILE            writes each further argument on a line of FILE
//   event NAME           opens the named event and sets it (exit 1 when it is not there)
//   exit N               ends with exit code N
//   hold FILE READY DONE opens FILE sharing nothing, sets the event READY and keeps
//                        the file open until the event DONE is set (exit 2 when the
//                        file does not open, 3 when DONE never comes)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kwin32/windows.h"

int main(int argc, char** argv) {
  if (argc < 3) return 100;
  if (strcmp(argv[1], "args") == 0) {
    FILE* out = fopen(argv[2], "w");
    if (!out) return 101;
    for (int i = 3; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
    fclose(out);
    return 0;
  }
  if (strcmp(argv[1], "event") == 0) {
    HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
    if (!event) return 1;
    SetEvent(event);
    CloseHandle(event);
    return 0;
  }
  if (strcmp(argv[1], "exit") == 0) return atoi(argv[2]);
  if (strcmp(argv[1], "hold") == 0 && argc == 5) {
    HANDLE file = CreateFileA(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
    HANDLE done = OpenEventA(SYNCHRONIZE, FALSE, argv[4]);
    if (!ready || !done) return 1;
    SetEvent(ready);
    DWORD waited = WaitForSingleObject(done, 20000);
    CloseHandle(file);
    return waited == WAIT_OBJECT_0 ? 0 : 3;
  }
  return 100;
}
