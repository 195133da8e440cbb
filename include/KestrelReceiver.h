// The receiver HID driver's request block and control codes, and the host
// registration of the receiver status callback (DeviceRegisterEvent's request).
// Both are binary formats: every binding offset is checked below.
#pragma once
#include <cstddef>

#include "KestrelCodes.h"
#include "KestrelShared.h"

// Control codes towards the receiver HID driver: device type 0x22, buffered, any access.
#define RCV_CTL_CODE(function) ((0x22u << 16) | ((function) << 2))
#define RCV_IOCTL_QUERY_RECEIVER RCV_CTL_CODE(0x901u)  // requests 20 and 29
#define RCV_IOCTL_SET_RECEIVER RCV_CTL_CODE(0x902u)    // requests 1 and 11
#define RCV_IOCTL_QUERY_DEVICE RCV_CTL_CODE(0x903u)    // requests 24, 25, 26 and 27
#define RCV_IOCTL_KEY_AND_FLOCK RCV_CTL_CODE(0x906u)   // requests 23 and 30
#define RCV_IOCTL_READ_EVENT RCV_CTL_CODE(0x907u)      // the notification read

// Request codes (field Request).
#define RCV_REQUEST_RECEIVER_LOCK 1u
#define RCV_REQUEST_SET_CHANNEL 11u
#define RCV_REQUEST_GET_VID_PID 20u
#define RCV_REQUEST_GET_CRYPTO_KEY 23u
#define RCV_REQUEST_GET_SUB_DEVICE_ID 24u
#define RCV_REQUEST_GET_DEVICE_ID 25u
#define RCV_REQUEST_GET_BATTERY 26u
#define RCV_REQUEST_GET_CHANNEL 27u
#define RCV_REQUEST_GET_SECURED_STATE 29u
#define RCV_REQUEST_FLOCK 30u

// Lengths (field Length): 6 header bytes and the meaningful data bytes.
#define RCV_LENGTH_SHORT 8u
#define RCV_LENGTH_KEY 22u
#define RCV_LENGTH_EVENT 20u

#define RCV_REQUEST_SIZE 24u
#define RCV_DATA_SIZE 18u
#define RCV_CRYPTO_KEY_SIZE 16u

// One request and, in place, its answer.
typedef struct tReceiverParam {
  USHORT Length;       // 0
  USHORT Request;      // 2
  USHORT DeviceIndex;  // 4, the receiver's ulDeviceID where the request addresses its keyboard
  union {              // 6
    BYTE Data[RCV_DATA_SIZE];
    struct {
      USHORT Vid;
      USHORT Pid;
    } GetVidPid;
    struct {
      BYTE DeviceIndex;
    } GetDeviceId;
    struct {
      USHORT SubDeviceId;  // 0 = nothing paired
    } GetSubDeviceId;
    struct {
      BYTE Battery;
    } GetBattery;
    struct {
      BYTE Channel;
    } GetChannel;
    struct {
      BYTE Channel;
    } SetChannel;
    struct {
      BYTE Secured;
      BYTE Valid;
    } GetSecuredState;
    struct {
      BYTE Key[RCV_CRYPTO_KEY_SIZE];
    } GetCryptoKey;
    struct {
      BYTE Locked;
    } ReceiverLock;
    struct {
      BYTE State;
    } FLock;
  };
} tReceiverParam;

static_assert(RCV_IOCTL_QUERY_RECEIVER == 0x222404u);
static_assert(RCV_IOCTL_SET_RECEIVER == 0x222408u);
static_assert(RCV_IOCTL_QUERY_DEVICE == 0x22240Cu);
static_assert(RCV_IOCTL_KEY_AND_FLOCK == 0x222418u);
static_assert(RCV_IOCTL_READ_EVENT == 0x22241Cu);
static_assert(sizeof(tReceiverParam) == RCV_REQUEST_SIZE);
static_assert(offsetof(tReceiverParam, Length) == 0);
static_assert(offsetof(tReceiverParam, Request) == 2);
static_assert(offsetof(tReceiverParam, DeviceIndex) == 4);
static_assert(offsetof(tReceiverParam, Data) == 6);
static_assert(offsetof(tReceiverParam, GetVidPid.Vid) == 6);
static_assert(offsetof(tReceiverParam, GetVidPid.Pid) == 8);
static_assert(offsetof(tReceiverParam, GetDeviceId.DeviceIndex) == 6);
static_assert(offsetof(tReceiverParam, GetSubDeviceId.SubDeviceId) == 6);
static_assert(offsetof(tReceiverParam, GetSecuredState.Valid) == 7);
static_assert(offsetof(tReceiverParam, GetCryptoKey.Key) + RCV_CRYPTO_KEY_SIZE == RCV_LENGTH_KEY);
static_assert(RCV_LENGTH_EVENT <= RCV_REQUEST_SIZE);

// The receiver event record: the notification read (RCV_IOCTL_READ_EVENT) carries
// it in and out in place. The module sets Length and DeviceIndex; the driver fills
// the state bytes, each RCV_EVENT_NOT_REPORTED where it says nothing about it.
#define RCV_EVENT_NOT_REPORTED 0xFFu

typedef struct tReceiverEvent {
  USHORT Length;       // 0, RCV_LENGTH_EVENT
  USHORT Request;      // 2, 0
  USHORT DeviceIndex;  // 4, the receiver's ulDeviceID
  BYTE Battery;        // 6
  BYTE Channel;        // 7
  BYTE LockState;      // 8
  BYTE DeviceLocked;   // 9
  BYTE Unlock;         // 10
  BYTE Suspend;        // 11
  BYTE PowerUp;        // 12
  BYTE UserAct;        // 13
  BYTE DevBtn;         // 14
  BYTE SecLockReq;     // 15
  BYTE Secured;        // 16
  BYTE FLock;          // 17
  BYTE UndefinedKey;   // 18
  BYTE Reserved;       // 19, 0
} tReceiverEvent;

static_assert(sizeof(tReceiverEvent) == RCV_LENGTH_EVENT);
static_assert(offsetof(tReceiverEvent, Length) == 0);
static_assert(offsetof(tReceiverEvent, Request) == 2);
static_assert(offsetof(tReceiverEvent, DeviceIndex) == 4);
static_assert(offsetof(tReceiverEvent, Battery) == 6);
static_assert(offsetof(tReceiverEvent, Channel) == 7);
static_assert(offsetof(tReceiverEvent, LockState) == 8);
static_assert(offsetof(tReceiverEvent, DeviceLocked) == 9);
static_assert(offsetof(tReceiverEvent, Unlock) == 10);
static_assert(offsetof(tReceiverEvent, Suspend) == 11);
static_assert(offsetof(tReceiverEvent, PowerUp) == 12);
static_assert(offsetof(tReceiverEvent, UserAct) == 13);
static_assert(offsetof(tReceiverEvent, DevBtn) == 14);
static_assert(offsetof(tReceiverEvent, SecLockReq) == 15);
static_assert(offsetof(tReceiverEvent, Secured) == 16);
static_assert(offsetof(tReceiverEvent, FLock) == 17);
static_assert(offsetof(tReceiverEvent, UndefinedKey) == 18);
static_assert(offsetof(tReceiverEvent, Reserved) == 19);

// The F-Lock key of a receiver's keyboard, as its key events carry it.
#define RCV_FLOCK_KEY_CODE 0x0C0040u

// The host calls the receiver status callback with the receiver's DUID.
typedef BOOL(WINAPI* tReceiverStatusCallback)(ULONGLONG duidReceiver);

#define RCV_STATUS_REGISTRATION_FLAGS 0x20005u
#define RCV_STATUS_REGISTRATION_SIZE 96u

// The request of the host's DeviceRegisterEvent (slot 11); every byte not named is zero.
typedef struct tReceiverStatusRegistration {
  BYTE _r00[0x08];
  ULONGLONG DUID;   // 0x08, the receiver
  ULONG EventCode;  // 0x10, QD_EVENT_RECEIVER_STATUS
  BYTE _r14[0x04];
  tPosition posDevice;  // 0x18, the receiver's position
  ULONG ulFlags;        // 0x20, RCV_STATUS_REGISTRATION_FLAGS
  BYTE _r24[0x14];
  tReceiverStatusCallback pCallback;  // 0x38
  BYTE _r40[0x08];
  QDSTATUS Status;  // 0x48, written by the host
  BYTE _r4C[0x04];
  ULONGLONG hRegistration;  // 0x50, written by the host
  BYTE _r58[0x08];
} tReceiverStatusRegistration;

static_assert(sizeof(tReceiverStatusRegistration) == RCV_STATUS_REGISTRATION_SIZE);
static_assert(offsetof(tReceiverStatusRegistration, DUID) == 0x08);
static_assert(offsetof(tReceiverStatusRegistration, EventCode) == 0x10);
static_assert(offsetof(tReceiverStatusRegistration, posDevice) == 0x18);
static_assert(offsetof(tReceiverStatusRegistration, ulFlags) == 0x20);
static_assert(offsetof(tReceiverStatusRegistration, pCallback) == 0x38);
static_assert(offsetof(tReceiverStatusRegistration, Status) == 0x48);
static_assert(offsetof(tReceiverStatusRegistration, hRegistration) == 0x50);
