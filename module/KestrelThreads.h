// Start and stop of a USB device's notification thread.
#pragma once
#include "KestrelDevice.h"

QDSTATUS KestrelStartNotificationThread(tDevice* pDevice);
QDSTATUS KestrelStopNotificationThread(tDevice* pDevice);

// The notification-thread routine of each kind of USB device. A kind whose routine
// is not there gets no thread. Tests install stand-in routines.
enum tNotificationRoutineKind { NOTIFICATION_ROUTINE_KEYBOARD = 0, NOTIFICATION_ROUTINE_RECEIVER = 1 };
LPTHREAD_START_ROUTINE KestrelNotificationRoutine(tNotificationRoutineKind kind);
void KestrelSetNotificationRoutine(tNotificationRoutineKind kind, LPTHREAD_START_ROUTINE pRoutine);

// Stops a notification thread (stop event, 5 s grace, termination) with the
// module's traces; pDevice names it in a failure trace and may be NULL.
BOOL KestrelStopThreadHandles(HANDLE hThread, HANDLE hStopEvent, tDevice* pDevice);
// The stop event of the notification thread that calls, NULL on any other thread.
HANDLE KestrelCallingThreadStopEvent(void);

// A thread asked to stop from inside its own dispatch leaves its handles here; the
// next stop or cleanup of its device, or the module's exit, waits for it and closes
// them. FALSE when there is no room.
BOOL KestrelParkStoppingThread(ULONGLONG DUID, HANDLE hThread, HANDLE hStopEvent);
// Finishes the parked threads of the device (NULL: of every device), except the
// calling thread's own; the number finished.
size_t KestrelFinishStoppingThreads(const tDevice* pDevice);
