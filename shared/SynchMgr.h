// Critical regions with a bounded wait, per-module remove locks on the host's
// device records, and the tear-down helpers for handles and threads.
#pragma once
#include "KestrelDevice.h"

#define CRITICAL_REGION_LIMIT_MS 10000u
#define NICE_THREAD_GRACE_MS 5000u

BOOL CriticalRegionEnter(HANDLE hMutex, HANDLE hAbort);
BOOL CriticalRegionLeave(HANDLE hMutex);

BOOL AcquireRemoveLock(LONG DeviceUMD, ULONG ulLockId, tDevice* pDevice);
BOOL ReleaseRemoveLock(LONG DeviceUMD, ULONG ulLockId, tDevice* pDevice);
BOOL IsRemoveLockOwned(LONG DeviceUMD, tDevice* pDevice);

// Closes the handle held in *phHandle and leaves the variable at 0.
void CleanUpHandle(HANDLE* phHandle);
// Signals the stop event, waits 5 s for the thread to end, terminates it otherwise.
BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent);
