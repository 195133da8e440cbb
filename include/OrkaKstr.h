// The library's exports (found by name by the host) and the loader entry.
#pragma once
#include "KestrelDevice.h"
#include "KestrelHost.h"

#ifdef _WIN32
#define KESTREL_EXPORT extern "C"
#else
#define KESTREL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The window class and name of the module's hidden window, and the private message
// that makes it run a full re-enumeration of the devices (WM_APP + 10).
#define KESTREL_MAIN_WINDOW_NAME "ORKAKestrel_MainWindow"
#define KESTREL_WM_DEBUG_REENUMERATE 0x800Au

KESTREL_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

KESTREL_EXPORT BOOL WINAPI KestrelMainInit(tDevMgrApi* pDevMgrApi);
KESTREL_EXPORT BOOL WINAPI KestrelMainExit(void);
KESTREL_EXPORT BOOL WINAPI KestrelControl(LONG lCode, PVOID pBuffer);
KESTREL_EXPORT QDSTATUS WINAPI KestrelRegisterEvent(tDevice* pDevice, tHWEvent* pHWEvent);
KESTREL_EXPORT QDSTATUS WINAPI KestrelUnregisterEvent(tDevice* pDevice, tEvent* pEvent);
KESTREL_EXPORT BOOL WINAPI KestrelEvaluateEventCompatibility(tDevice* pDevice, tEvent* pEventA, tEvent* pEventB);
KESTREL_EXPORT BOOL WINAPI KestrelDeviceCleanup(tDevice* pDevice);
KESTREL_EXPORT QDSTATUS WINAPI KestrelDeviceControl(tDevice* pDevice, ULONG ulFunction, PVOID pBuffer,
                                                 PULONG pcbReturned);

// Signatures the host uses to call the exports it found by name.
typedef BOOL(WINAPI* PFN_KestrelMainInit)(tDevMgrApi*);
typedef BOOL(WINAPI* PFN_KestrelMainExit)(void);
typedef BOOL(WINAPI* PFN_KestrelControl)(LONG, PVOID);
typedef QDSTATUS(WINAPI* PFN_KestrelRegisterEvent)(tDevice*, tHWEvent*);
typedef QDSTATUS(WINAPI* PFN_KestrelUnregisterEvent)(tDevice*, tEvent*);
typedef BOOL(WINAPI* PFN_KestrelEvaluateEventCompatibility)(tDevice*, tEvent*, tEvent*);
typedef BOOL(WINAPI* PFN_KestrelDeviceCleanup)(tDevice*);
typedef QDSTATUS(WINAPI* PFN_KestrelDeviceControl)(tDevice*, ULONG, PVOID, PULONG);
