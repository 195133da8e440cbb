// The library's exports (found by name by the host) and the loader entry.
#pragma once
#include "KestrelDevice.h"
#include "KestrelHost.h"

#ifdef _WIN32
// C linkage keeps C++ mangling off the names, which a lookup by name needs; the macro adds no
// dllexport here.
#define KSTR_EXPORT extern "C"
#else
// Default visibility keeps the symbols findable even in a build that hides symbols by default.
#define KSTR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

KSTR_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// Needs the record made at process attach, and keeps the pointer itself, so *pDevMgrApi must
// outlive the call.
KSTR_EXPORT BOOL WINAPI KestrelMainInit(tDevMgrApi* pDevMgrApi);
KSTR_EXPORT BOOL WINAPI KestrelMainExit(void);
KSTR_EXPORT BOOL WINAPI KestrelControl(LONG lCode, PVOID pBuffer);
KSTR_EXPORT QDSTATUS WINAPI KestrelRegisterEvent(tDevice* pDevice, tHWEvent* pHWEvent);
KSTR_EXPORT QDSTATUS WINAPI KestrelUnregisterEvent(tDevice* pDevice, tEvent* pEvent);
KSTR_EXPORT BOOL WINAPI KestrelEvaluateEventCompatibility(tDevice* pDevice, tEvent* pEventA, tEvent* pEventB);
KSTR_EXPORT BOOL WINAPI KestrelDeviceCleanup(tDevice* pDevice);
KSTR_EXPORT QDSTATUS WINAPI KestrelDeviceControl(tDevice* pDevice, ULONG ulFunction, PVOID pBuffer,
                                                 PULONG pcbReturned);

// Signatures the host uses to call the exports it found by name.
typedef BOOL(WINAPI* PFN_KestrelMainInit)(tDevMgrApi*);
// A function found by name is cast to its type here, so the compiler cannot notice a mismatch:
// change a declaration above and its typedef together.
typedef BOOL(WINAPI* PFN_KestrelMainExit)(void);
typedef BOOL(WINAPI* PFN_KestrelControl)(LONG, PVOID);
typedef QDSTATUS(WINAPI* PFN_KestrelRegisterEvent)(tDevice*, tHWEvent*);
typedef QDSTATUS(WINAPI* PFN_KestrelUnregisterEvent)(tDevice*, tEvent*);
typedef BOOL(WINAPI* PFN_KestrelEvaluateEventCompatibility)(tDevice*, tEvent*, tEvent*);
typedef BOOL(WINAPI* PFN_KestrelDeviceCleanup)(tDevice*);
typedef QDSTATUS(WINAPI* PFN_KestrelDeviceControl)(tDevice*, ULONG, PVOID, PULONG);
