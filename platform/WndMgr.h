// Platform services of unit WndMgr: the hidden main window, device-change
// registrations, device-interface enumeration and device-node chains.
#pragma once
#include "KestrelHost.h"
#include "KestrelPlatform.h"

// Called for each present interface of an enumerated class. The detail record is
// freed when the callback returns: copy what must be kept. FALSE ends the walk.
typedef BOOL (*tCallBackProcessFunction)(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                                         PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext);

// The device node and at most three ancestors.
#define WND_DEVICE_TREE_MAX 4u

// sName is the class name and the title. NULL when the window cannot be created.
HWND WndCreateMainWindow(HINSTANCE hInstance, WNDPROC lpfnWndProc, LPCSTR sName);

// NULL on failure; notifications arrive as WM_DEVICECHANGE on hWnd's thread.
HDEVNOTIFY WndRegisterClassChangeNotifications(HWND hWnd, const GUID* pClassGuid);
HDEVNOTIFY WndRegisterHandleChangeNotifications(HWND hWnd, HANDLE hDevice);
// Ends either kind of registration; NULL is ignored.
void WndUnregisterDeviceChangeNotifications(HDEVNOTIFY hNotify);

void WndEnumerateInterfaces(const GUID* pClassGuid, tCallBackProcessFunction CallBackProcessFunction,
                            PVOID pContext);

// Fills pDeviceNode with ulDevNode and its ancestors (at most ulTreeSize and at
// most WND_DEVICE_TREE_MAX entries); returns the number written.
ULONG WndBuildDeviceTree(const tDevMgrApi* pDevMgrApi, ULONG ulDevNode, ULONG* pDeviceNode, ULONG ulTreeSize);
