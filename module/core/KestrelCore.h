// The core floor: the services that the device paths (usb/, ps2/) and the frame
// share. It sits above platform/ and below the device paths, so a key report or an
// arrival is handled without climbing to the frame. The few frame operations that
// the paths must reach are handed down at init (KestrelSetUpcalls).
#pragma once
#include "KestrelInput.h"
#include "KestrelModule.h"
#include "KestrelReceiver.h"
#include "KestrelShared.h"

// ---- Bounded driver I/O (KestrelIo.cpp) ----
#define KESTREL_IO_LIMIT_MS 1000u

// Sends one control request on a handle opened for overlapped I/O; the buffer is
// both the request and the answer. TRUE only when the driver completed it
// successfully within the limit. A request still pending at the limit is cancelled
// and then waited for without a limit, because its buffer and overlapped record are
// the caller's until the driver lets go of them: a driver that never completes a
// cancelled request holds its caller with it.
BOOL KestrelDeviceIoControl(HANDLE hDriver, ULONG ulIoControlCode, PVOID pBuffer, ULONG ulSize);

// ---- Key and roller delivery (KestrelKeys.cpp) ----
// Hands a key event (key code | KESTREL_KEY_PRESSED or _RELEASED) to the key
// registration of the device; QD_MORE_PROCESSING_REQUIRED when there is none or
// its client left the key to others.
QDSTATUS KestrelOnKey(tDevice* pDevice, ULONG ulEventData);
// Hands a roller movement to the roller registration; anything but QD_SUCCESS (no
// device, no registration, not consumed, an error) sends it to the system.
void KestrelOnRoller(tDevice* pDevice, SHORT sDelta);
// One key transition to the system.
void KestrelForwardToSystem(ULONG ulForwardCode, BOOL bKeyDown);
// One wheel movement, in roller steps, to the system.
void KestrelForwardToSystem(LONG lDelta);

// ---- Device records (KestrelDevice.cpp, KestrelDeviceShow.cpp) ----
// Called right after DeviceCreate, before anything else touches the extension.
void KestrelDeviceInit(tDevice* pDevice);

// The generation of the keys the USB path looks its records up by (type, interface
// name, device nodes): it moves on whenever a record of this module is made or
// initialised (KestrelDeviceInit does it) and whenever the module writes one of
// those keys, after the write. A lookup remembered in one generation is never taken
// on trust in a later one.
void KestrelDeviceKeysChanged(void);
ULONG KestrelDeviceKeysGeneration(void);
// Writes the record's four device nodes, then moves the key generation on: the
// last step of a write of a record's keys (its name, when it changes, goes first).
void KestrelDeviceSetNodes(tKSTRDEVINFO* pInfo, const ULONG* pNodes);

// A new record of this module from the host's DeviceCreate, locked under ulLockId
// (the caller releases it), its extension initialised. NULL when the host made
// none; then the driver handle at phDriver, when there is one, is closed and left
// invalid, so a failed creation leaves nothing open.
tDevice* KestrelDeviceCreate(ULONG ulLockId, ULONG ulDeviceType, ULONG ulBusType, HANDLE* phDriver);

// The function and event lists shown for every keyboard and receiver, each ended
// by its terminator.
extern const ULONG g_HIDKbdSupportedFunctions[];
extern const ULONG g_HIDKbdSupportedEvents[];

// Announces a keyboard or receiver with the functions and events the module
// serves for every one of them.
QDSTATUS KestrelDeviceShow(tDevice* pDevice);

// ---- Walks of the device list (KestrelCollect.cpp) ----
// What a walk does on its way. Every callback may be NULL and gets pContext.
typedef struct tKestrelDeviceWalk {
  // Every item of the list, by position, before it is read.
  void (*VisitItem)(tPosition pos, PVOID pContext);
  // Every record of this module, matched or not, the batch full or not.
  void (*Visit)(tDevice* pDevice, PVOID pContext);
  // Whether a record of this module is collected; asked only while the batch has
  // room, so a match may pin the record it accepts. NULL collects every record.
  BOOL (*Matches)(tDevice* pDevice, PVOID pContext);
  PVOID pContext;
} tKestrelDeviceWalk;

// Walks the device list from pos (QD_INVALID_POS: from the start) and collects,
// in list order, up to ulMax of this module's records that the walk matches; the
// number collected. Once the batch is full the walk goes on only for its visits.
// A NULL item ends the walk: the list has already reported why (no area), and the
// position it could not read would be read again. No lock is taken: the caller
// holds the device-list mutex, or a lock that keeps the records it looks for.
ULONG KestrelCollectDevices(const tKestrelDeviceWalk* pWalk, tPosition pos, tDevice** ppFound, ULONG ulMax);

// ---- Device lookups (KestrelPS2Lookup.cpp) ----
#define KESTREL_PS2_ANY_ID 0xFFFFFFFFu

inline bool KestrelIsOwnPS2Device(const tDevice* pDevice) {
  return pDevice != NULL && KestrelIsOwnDevice(pDevice) && pDevice->BusType == QD_PS2;
}

// The first PS/2 device of the module with these ids (KESTREL_PS2_ANY_ID matches
// any); no lock is taken: PS/2 devices are created and removed only by the PS/2
// thread, the PS/2 scan and the exit.
tDevice* KestrelFindPS2Device(ULONG ulId, ULONG ulSubId);
// The same, looked up under the device-list mutex and returned with the module's
// remove lock under ulLockId, for a caller on another thread than the one that may
// remove it; NULL also when the record's removal is under way.
tDevice* KestrelGetPS2Device(ULONG ulId, ULONG ulSubId, ULONG ulLockId);

// ---- Operations of the frame, handed down (KestrelUpcalls.cpp) ----
typedef struct tKestrelUpcalls {
  // Registered with the host for each receiver's status events: scans the receiver.
  tReceiverStatusCallback pReceiverStatusChangeCallback;
  // Work item, queued with a keyboard's DUID when its receiver asks for a secure
  // connection: reads the keyboard's encryption key for its status client.
  tWorkItemRoutine pGetCryptoKeyThread;
} tKestrelUpcalls;

// The frame sets the table at init, before any device is made; an entry that is
// not set makes its caller skip the call with an error trace.
void KestrelSetUpcalls(const tKestrelUpcalls* pUpcalls);
tReceiverStatusCallback KestrelReceiverStatusCallback(void);
// Queues the frame's encryption-key read for the keyboard on the host's work-item list.
BOOL KestrelQueueGetCryptoKey(ULONGLONG duidKeyboard);
