// The module record (one per process, on the process heap) and the module's
// process globals.
#pragma once
#include <cstddef>
#include "KestrelGuids.h"
#include "KestrelHost.h"

#define PS2_INFO_SIZE 25u
#define PS2_EXT_DATA_SIZE 16u

typedef struct tKSMain {
  HANDLE hPS2KbdDriver;            // invalid-handle value while closed
  HANDLE hPS2KbdNotifEvent;
  ULONGLONG hPS2KbdDriverEvent;
  HANDLE hPS2KbdNotifThread;
  HANDLE hPS2KbdStopNotifThreadEvent;
  HANDLE hPS2KbdInfoReceived;
  HANDLE hPS2DataReceived;
  HANDLE hPS2CmdMutex;
  ULONG ulExtHeader;
  ULONG ulExtSize;
  ULONG ulExtState;
  ULONG ulExtIndex;
  BYTE ExtData[PS2_EXT_DATA_SIZE];
  tDevice* pPS2Device;
  BYTE PreviousInfo[PS2_INFO_SIZE];
  BOOL bFLockRequested;
  HWND hMainWindow;
  GUID HidClassGuid;
  BOOL bMissingPPData;
  HDEVNOTIFY hKeyboardDeviceChangeNotification;
  HDEVNOTIFY hReceiverDeviceChangeNotification;
  HDEVNOTIFY hHIDDeviceChangeNotification;
  // One full scan at a time: the gate (made at process attach), the thread that
  // scans (0: none) and a scan asked for meanwhile on that thread.
  HANDLE hScanMutex;
  DWORD dwScanThread;
  BOOL bScanAgain;
  // Between disconnect and connect no scan runs; the one asked for runs at connect.
  BOOL bDisconnected;
  BOOL bScanAtConnect;
} tKSMain;

// Process globals of the module.
extern HANDLE g_hHeap;
extern tKSMain* g_pKSMain;
extern tDevMgrApi* g_pDevMgrApi;
extern tDeviceArea* g_pDeviceArea;
extern tGlobals* g_pGbl;
extern tMainShare* g_pMainShare;

// The host's client processes load the module too, but only the main process serves devices.
inline bool KestrelIsMainProcess() { return g_pGbl != NULL && g_pGbl->ulProcessType != PROCESS_CLIENT; }

// The device list of the host's shared device area, and the records in it that
// this module created.
inline tList* KestrelDeviceList() { return &g_pDeviceArea->DeviceList; }
inline bool KestrelIsOwnDevice(const tDevice* pDevice) {
  return IS_UMD_CREATED(pDevice, UMD_KESTREL) != 0 && KSTRDEVINFO(pDevice) != NULL;
}
