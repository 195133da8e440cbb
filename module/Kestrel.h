// The frame's internal operations.
#pragma once
#include "KestrelCore.h"
#include "KestrelDeviceControl.h"
#include "KestrelModule.h"
#include "OrkaKstr.h"

// Devices are collected under the device-list mutex and worked on after leaving
// it, at most this many per pass.
#define KESTREL_DEVICE_BATCH_MAX 64u

BOOL DllKstrProcessAttach(void);

// Hands the frame's operations that the device paths reach down to the core
// (KestrelSetUpcalls); init does it before any device is made.
void KestrelHandDownUpcalls(void);

// Registered with the host for each receiver's status events: scans the receiver.
BOOL WINAPI KestrelReceiverStatusChangeCallback(ULONGLONG duidReceiver);

// Work item, queued with a keyboard's DUID when its receiver asks for a secure
// connection: reads the keyboard's encryption key and hands it to the keyboard's
// status client, and to nobody else.
void WINAPI KestrelGetCryptoKeyThread(PVOID pContext);

#define KESTREL_PS2_SCAN_WAIT_MS 2000u

// Work item: marks the PS/2 devices absent, asks the keyboard, removes those it
// did not confirm within the wait.
void WINAPI KestrelOnPS2DeviceChange(PVOID pContext);

// The first record of this module at or after pos (QD_INVALID_POS: from the start)
// whose parent is pParent; NULL when none, or when pos no longer names a list item.
// No lock is taken: the caller holds the device-list mutex or a lock on the child.
tDevice* KestrelFindChidDevice(tPosition pos, const tDevice* pParent);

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
// Stops the device's notification thread and closes its driver handle; the caller
// holds the device (its remove lock).
void KestrelStopDeviceAndDriver(tDevice* pDevice);

// A device-control request holds the driver handles open while it runs (FALSE: they
// are being closed, the request is refused). Close waits for the requests under
// way and refuses new ones until Reopen; pCaller names the closer in its trace.
BOOL KestrelDriverUseEnter(void);
void KestrelDriverUseLeave(void);
void KestrelDriverUseClose(const char* pCaller);
void KestrelDriverUseReopen(void);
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
