// Threads that hold or abandon a mutex on request, for the lock tests.
#pragma once
#include "KestrelPlatform.h"
#include "TestSupport.h"

struct MutexHolder {
  HANDLE mutex;
  HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool abandon;
  HANDLE thread = nullptr;

  MutexHolder(HANDLE m, bool abandonIt) : mutex(m), abandon(abandonIt) {
    thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
    testsupport::WaitSignalled(holding);
  }
  ~MutexHolder() {
    SetEvent(release);
    testsupport::WaitSignalled(thread);
    CloseHandle(thread);
    CloseHandle(holding);
    CloseHandle(release);
  }
  // Ends the thread; an abandoning holder ends while it still owns the mutex.
  void End() {
    SetEvent(release);
    testsupport::WaitSignalled(thread);
  }

  static DWORD WINAPI Run(LPVOID p) {
    MutexHolder* self = (MutexHolder*)p;
    WaitForSingleObject(self->mutex, INFINITE);
    SetEvent(self->holding);
    WaitForSingleObject(self->release, INFINITE);
    if (!self->abandon) ReleaseMutex(self->mutex);
    return 0;
  }
};
