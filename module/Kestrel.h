// The frame's internal operations.
#pragma once
#include "KestrelFrame.h"
#include "KestrelDeviceControl.h"
#include "KestrelModule.h"
#include "OrkaKstr.h"

// Devices are collected under the device-list mutex and worked on after leaving
// it, at most this many per pass.
#define KESTREL_DEVICE_BATCH_MAX 64u

BOOL DllKstrProcessAttach(void);

// The hidden main window's procedure.
LRESULT CALLBACK KestrelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// The full USB scan; QD_CONTROL_REFRESH runs it on the caller's thread. One runs
// at a time; asked for again on the scanning thread, it runs once more after the
// running one.
void KestrelOnDeviceChange(void);
bool KestrelScanRunsOnThisThread(void);
// Held by a scan, and by whatever must not meet one (removal broadcasts,
// disconnect and connect); a thread may enter it again.
void KestrelScanGateEnter(void);
void KestrelScanGateLeave(void);

BOOL KestrelConnect(void);
BOOL KestrelDisconnect(void);
// Stops the notification threads of the module's devices and closes their driver
// handles, with disconnect's per-device traces when bTrace.
void KestrelStopDeviceThreads(bool bTrace);
BOOL WINAPI KestrelConnectDriverCallback(tDevice* pDevice);
BOOL WINAPI KestrelConnectThreadCallback(tDevice* pDevice);

// Device-control handlers: (device, request buffer, answer count) -> status. Each
// sets the count to 0 first, except the time stamp, which leaves it.
QDSTATUS KestrelGetBatteryStatus(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelGetChannel(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelGetSecuredState(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelGetTimeStamp(tDevice* pDevice, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelSetFLockState(tDevice* pDevice, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelGetKbdFLockState(tDevice* pKeyboard, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
QDSTATUS KestrelSetReceiverLockState(tDevice* pReceiver, tDeviceControlBuffer* pBuffer, PULONG pcbReturned);
