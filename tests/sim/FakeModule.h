// A stand-in module for the host's loading tests: the eight exports with the
// behaviour a test chooses, and a report of what the host made it do.
#pragma once
#include "KestrelPlatform.h"

enum FakeModuleMode {
  FAKE_MODULE_NORMAL = 0,  // init makes a window, exit posts WM_CLOSE to it
  FAKE_MODULE_REFUSE = 1,  // init answers FALSE and makes no window
};

struct FakeModuleReport {
  LONG lMode;
  DWORD dwInitThread;
  DWORD dwDestroyThread;   // thread that handled WM_DESTROY of the window
  HWND hWindow;
  LONG lInitCalls;
  LONG lExitCalls;
  LONG lControlCalls;
  LONG lLastControl;
  LONG lCleanups;
  ULONGLONG ullLastCleanupDUID;
  BOOL bOverlap;           // an export was entered while another one ran
};

typedef FakeModuleReport*(WINAPI* PFN_FakeModuleReport)(void);
typedef void(WINAPI* PFN_FakeModuleSetMode)(LONG lMode);
