// The frame's internal operations.
#pragma once
#include "KestrelFrame.h"
#include "KestrelModule.h"

#define KESTREL_MAIN_WINDOW_NAME "ORKAKestrel_MainWindow"
// Devices are collected under the device-list mutex and worked on after leaving
// it, at most this many per pass.
#define KESTREL_DEVICE_BATCH_MAX 64u

BOOL DllKstrProcessAttach(void);

// The hidden main window's procedure.
LRESULT CALLBACK KestrelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The full USB scan; QD_CONTROL_REFRESH runs it on the caller's thread.
void KestrelOnDeviceChange(void);

BOOL KestrelConnect(void);
BOOL KestrelDisconnect(void);
// Stops the notification threads of the module's devices and closes their driver
// handles, with disconnect's per-device traces when bTrace.
void KestrelStopDeviceThreads(bool bTrace);
BOOL WINAPI KestrelConnectDriverCallback(tDevice* pDevice);
BOOL WINAPI KestrelConnectThreadCallback(tDevice* pDevice);
