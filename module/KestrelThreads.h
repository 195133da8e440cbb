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
