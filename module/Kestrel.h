// The frame's internal operations.
#pragma once
#include "KestrelFrame.h"
#include "KestrelModule.h"

#define KESTREL_MAIN_WINDOW_NAME "ORKAKestrel_MainWindow"
#define KESTREL_EXIT_REMOVAL_MAX 64u

BOOL DllKstrProcessAttach(void);

// The hidden main window's procedure.
LRESULT CALLBACK KestrelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The full USB scan; QD_CONTROL_REFRESH runs it on the caller's thread.
void KestrelOnDeviceChange(void);

BOOL KestrelConnect(void);
BOOL KestrelDisconnect(void);
BOOL WINAPI KestrelConnectDriverCallback(tDevice* pDevice);
BOOL WINAPI KestrelConnectThreadCallback(tDevice* pDevice);
