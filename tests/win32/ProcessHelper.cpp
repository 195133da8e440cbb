// The program that the process tests start through CreateProcessA.
//   args FILE            writes each further argument on a line of FILE
//   event NAME           opens the named event and sets it (exit 1 when it is not there)
//   exit N               ends with exit code N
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
  return 100;
}
