// Unit PS2Kbd: the link to the i8042 keyboard filter driver and its notification
// thread, the command channel, and the keyboard-information handling that keeps
// the PS/2 devices in the host's list.
#pragma once
#include "KestrelCore.h"
#include "KestrelModule.h"
#include "KestrelPs2.h"

static_assert(PS2_INFO_SIZE == PS2_EVENT_DATA_SIZE, "PreviousInfo holds one information payload");

// Timing of a command (module milliseconds).
#define PS2_ANSWER_WAIT_MS 500u
#define PS2_PAUSE_AFTER_SEQUENCE_MS 200u
#define PS2_PAUSE_AFTER_SPEED_MS 100u
#define PS2_PAUSE_BEFORE_INFO_REQUEST_MS 50u
// The F-Lock state a client set is not overridden by reports younger than this.
#define PS2_FLOCK_SETTLE_MS 500

// The F-Lock key events of the keyboard information.
#define PS2_KEY_FLOCK_PRESS 0x1090040u
#define PS2_KEY_FLOCK_RELEASE 0x2090040u

// ---- Link (PS2KbdLink.cpp) ----
// Opens the link; TRUE when it was open already.
BOOL PS2KbdStartThread(void);
BOOL PS2KbdStop(void);
// Asks for the link to be opened on the host's work-item thread. A stop that comes
// before the item runs cancels it, so a start queued by the initialisation or a
// connect never opens the link after the exit or a disconnect.
void PS2KbdQueueStart(void);
// Every user of the link's handles (a command, a driver request) holds the
// channel: the stop closes nothing while someone does. FALSE: the link is closed.
BOOL PS2KbdChannelEnter(void);
void PS2KbdChannelLeave(void);
BOOL PS2KbdLinkOpen(void);

// ---- Notification thread (PS2KbdNotify.cpp) ----
// Registration or unregistration: the driver's value goes in and comes back.
BOOL PS2KbdEventRequest(ULONG ulIoControlCode);
// The thread's registration has been answered, successfully or not.
void PS2KbdNoteRegistrationDone(void);
DWORD WINAPI KestrelPS2NotificationThread(LPVOID pParameter);
void KestrelDispatchPs2KeyboardEvent(tHlprEvent* pHlprEvent);

// ---- Command channel (PS2KbdCommand.cpp) ----
// What came of a command: its bytes were not all taken (or the link is closed),
// they were but no answer came within the wait, or it was answered (or needed none).
enum tPS2CommandResult { PS2_COMMAND_NOT_SENT, PS2_COMMAND_UNANSWERED, PS2_COMMAND_ANSWERED };
// The answer a command waits for: none, keyboard information (hPS2KbdInfoReceived),
// an extended-data block (hPS2DataReceived), or the caller's own event.
enum tPS2Answer { PS2_ANSWER_NONE, PS2_ANSWER_INFO, PS2_ANSWER_DATA, PS2_ANSWER_GIVEN };
// The one sender; the link's events are read inside the channel, where the stop
// cannot close them. hGiven is the event for PS2_ANSWER_GIVEN. The functions below
// are its named entries.
tPS2CommandResult PS2KbdSendAnswered(ULONG ulCommand, tPS2Answer answer, HANDLE hGiven);
BOOL KestrelSendPS2Command(ULONG ulCommand, HANDLE hAnswerEvent);
BOOL PS2KbdSendCommand(ULONG ulCommand, HANDLE hAnswerEvent);
tPS2CommandResult PS2KbdSendCommandFor(ULONG ulCommand, HANDLE hAnswerEvent);
// A command answered by keyboard information (hPS2KbdInfoReceived).
BOOL PS2KbdSendInfoCommand(ULONG ulCommand);
tPS2CommandResult PS2KbdSendInfoCommandFor(ULONG ulCommand);
// A command answered by an extended-data block (hPS2DataReceived).
BOOL PS2KbdSendDataCommand(ULONG ulCommand);
QDSTATUS PS2KbdSetChannel(tDevice* pKeyboard, ULONG ulChannel);
// Work item: selects channel 0 on the worker thread, where its answer can arrive.
void WINAPI PS2KbdSelectChannelZero(PVOID pContext);
// The handler asks for it; the dispatcher queues it after signalling the answer
// event of the event being handled (notification thread only).
void PS2KbdDeferChannelZero(void);
void PS2KbdQueueDeferredWork(void);

// ---- Keyboard information (PS2KbdInfo.cpp, PS2KbdInfoStatus.cpp) ----
void PS2KbdOnKeyboardInfo(tDevice* pKeyboard, tDevice* pReceiver, BYTE* pInfo);
// Steps 4 and 5: the receiver's lock protocol, then the keyboard's status.
void PS2KbdOnReceiverStatus(tDevice* pKeyboard, tDevice* pReceiver, tPS2KbdInfoFields* pInfo);
void PS2KbdOnKeyboardStatus(tDevice* pKeyboard, tDevice* pReceiver, const tPS2KbdInfoFields* pInfo,
                            const tPS2KbdInfoFields* pPrevious);
// The PS/2 scan removed devices: the next information is taken as a new model.
// PreviousInfo belongs to the notification thread, so the scan only asks for it.
void PS2KbdForgetPreviousModel(void);

// ---- Key events (PS2KbdKeys.cpp, PS2KbdExtData.cpp) ----
// One EV_Key event: pKey points at its Flag, followed by its Key (packed).
void PS2KbdOnKeyEvent(tDevice* pKeyboard, const BYTE* pKey);
// Releases every key still in the keyboard's slots as its release event would:
// the key-up to the client, and to the system when its press went there.
void PS2KbdReleaseHeldKeys(tDevice* pKeyboard);
// The link stops: the current keyboard's held keys are released (its thread has ended).
void PS2KbdReleaseCurrentKeyboardKeys(void);
// One E3 or E4 byte of an extended-data block (notification thread only).
void PS2KbdOnExtendedData(ULONG ulFlag, ULONG ulKey);

// ---- Encryption key (PS2KbdCryptoKey.cpp) ----
// Reads the key in four blocks into the keyboard's record; QD_SUCCESS or
// QD_IOCONTROL_ERROR. Not on the notification thread, which brings the answers.
QDSTATUS PS2KbdGetCryptoKey(tDevice* pKeyboard);
// The key character of one data byte, or 0 for an invalid code.
char PS2KbdConvertCryptoKey(LONG lCode);

// ---- Device controls (PS2KbdControls.cpp) ----
// A PS/2 receiver's lock (1) or unlock (2): QD_SUCCESS or QD_IOCONTROL_ERROR.
QDSTATUS PS2KbdSetReceiverLock(ULONG ulLockState);
// The F-Lock state of a PS/2 device: a device without parent is sent the command;
// QD_IOCONTROL_ERROR when the keyboard did not take its bytes.
QDSTATUS PS2KbdSetFLockState(tDevice* pDevice, ULONG ulFLock);
// The driver's 64-bit time stamp; FALSE when the link is closed or the driver fails.
BOOL PS2KbdGetTimeStamp(ULONGLONG* pullStamp);

// ---- Devices (PS2KbdDevices.cpp) ----
// A new PS/2 device, held with the remove lock under LOCK_PS2KbdProcessDevices.
tDevice* PS2KbdCreateDevice(ULONG ulDeviceType);
void PS2KbdAnnounceDevice(tDevice* pDevice);
void PS2KbdSendStatusEvent(tDevice* pDevice, ULONG ulEventData);
void PS2KbdSendKeyEvent(tDevice* pDevice, ULONG ulEventData);
// pPS2Device and its DUID, which the dispatcher looks the devices up by.
void PS2KbdSetCurrentDevice(tDevice* pDevice);
ULONGLONG PS2KbdCurrentDeviceDUID(void);
// The device's cleanup: pPS2Device no longer names it.
void PS2KbdForgetDevice(tDevice* pDevice);
// A device the information handler replaced while the dispatcher still holds it:
// it is removed once the dispatcher has let go (notification thread only).
void PS2KbdRetireDevice(tDevice* pDevice);
void PS2KbdRemoveRetiredDevices(void);
