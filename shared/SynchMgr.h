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
// Closes a driver handle and leaves the invalid-handle value, the mark of a closed driver.
void CleanUpDriverHandle(HANDLE* phDriver);

// Signals the stop event, waits 5 s for the thread to end, terminates it otherwise.
BOOL StopNiceThread(HANDLE hThread, HANDLE hStopEvent);

// The same stop for threads whose owner traces it in words of its own: the report
// hears of each step as it happens, so its lines fall between the thread's own.
typedef enum tThreadStopStep {
  THREAD_STOP_SIGNAL_FAILED,  // the stop event could not be set; the thread is forced
  THREAD_STOP_WAITING,        // the event is set, the wait begins
  THREAD_STOP_ENDED,          // the thread ended within the grace time
  THREAD_STOP_NOT_ENDED,      // the grace time passed
  THREAD_STOP_FORCING,        // the thread is about to be terminated
  THREAD_STOP_TERMINATED,     // bStatus: the termination's result
} tThreadStopStep;
typedef void (*tThreadStopReport)(tThreadStopStep step, BOOL bStatus, void* pContext);
BOOL StopThreadReporting(HANDLE hThread, HANDLE hStopEvent, tThreadStopReport pReport, void* pContext);

// The three states of a notification thread's handle. Only a disconnect leaves the
// invalid-handle value, so that connect knows which threads to bring back.
inline bool IsRealHandle(HANDLE h) { return h != NULL && h != INVALID_HANDLE_VALUE; }
inline bool NotificationThreadIsNone(HANDLE hThread) { return hThread == NULL; }
inline bool NotificationThreadIsRunning(HANDLE hThread) { return IsRealHandle(hThread); }
inline bool NotificationThreadIsStoppedByDisconnect(HANDLE hThread) { return hThread == INVALID_HANDLE_VALUE; }
