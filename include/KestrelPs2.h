// The i8042 keyboard filter driver's interface: its control device, its control
// codes, the PS/2 command bytes, and the 37-byte event record with its two
// payloads. The record is packed: several fields sit at odd offsets, so they are
// read and written through memcpy, never through a pointer to the field.
#pragma once
#include <cstddef>
#include <cstring>
#include "KestrelPlatform.h"

#define PS2_DRIVER_PATH "\\\\.\\Q8042KBD"

// Control codes (device type 0x8302, buffered, any access).
#define IOCTL_PS2_REGISTER_EVENT 0x83022018u
#define IOCTL_PS2_UNREGISTER_EVENT 0x8302201Cu
#define IOCTL_PS2_READ_EVENT 0x83022020u
#define IOCTL_PS2_SEND_BYTE 0x83022028u
#define IOCTL_PS2_TIME_STAMP 0x83022034u

// Event kinds (ulEvent).
#define EV_Key 1u
#define EV_KbdInfo 2u

// Every command is 0x7C, 0x00, then the code.
#define PS2_COMMAND_PREFIX_1 0x7Cu
#define PS2_COMMAND_PREFIX_2 0x00u
#define PS2_CMD_INFO_REQUEST 0x01u
#define PS2_CMD_LOCK_RECEIVER 0x02u
#define PS2_CMD_UNLOCK_RECEIVER 0x03u
#define PS2_CMD_CRYPTO_BLOCK_0 0x09u
#define PS2_CMD_CRYPTO_BLOCK_3 0x0Cu
#define PS2_CMD_CHANNEL_0 0x0Du
#define PS2_CMD_CHANNEL_1 0x0Fu
#define PS2_CMD_OPENING 0x12u
#define PS2_CMD_FLOCK_ON 0x17u
#define PS2_CMD_FLOCK_OFF 0x1Au

// Flag bits of an EV_Key event.
#define PS2_KEY_FLAG_RELEASE 0x01u
#define PS2_KEY_FLAG_E0 0x02u
#define PS2_KEY_FLAG_E1 0x04u
#define PS2_KEY_FLAG_ROLLER 0x08u
#define PS2_KEY_FLAG_E3 0x10u  // extended data: header or size
#define PS2_KEY_FLAG_E4 0x20u  // extended data: a data byte
#define PS2_KEY_FLAG_NON_KEY 0x40u
#define PS2_KEY_FLAGS_NOT_KEY 0x78u  // an event with one of these and neither prefix is no key

// Keys the module does not translate: one is dropped, one reports an undefined key.
#define PS2_SCAN_DROPPED 0x1Du
#define PS2_SCAN_UNDEFINED_KEY 0x76u

// Extended-data blocks (at most PS2_EXT_DATA_SIZE data bytes): a key block's header is
// this plus its number, and it carries four bytes.
#define PS2_EXT_HEADER_CRYPTO_BLOCK_0 0x40u
#define PS2_CRYPTO_BLOCK_SIZE 4u
#define PS2_CRYPTO_BLOCKS 4u
// States of the extended-data receiver (ulExtState).
#define PS2_EXT_IDLE 0u
#define PS2_EXT_WAITCOUNT 1u
#define PS2_EXT_WAITDATA 2u

// Status word of the keyboard information.
#define PS2_STATUS_LOCK_REQUEST 0x0002u
#define PS2_STATUS_DEVICE_LOCKED 0x0004u
#define PS2_STATUS_LOCKED 0x0008u
#define PS2_STATUS_RECEIVER_VALID 0x0080u
#define PS2_STATUS_SECURED 0x0100u
#define PS2_STATUS_SECURE_REQUEST 0x0200u
#define PS2_STATUS_USER_ACTIVITY 0x0800u
#define PS2_STATUS_SECURE_VALID 0x8000u

#pragma pack(push, 1)
// The unit of the read request.
typedef struct tHlprEvent {
  ULONGLONG hEvent;  // 0: the registration value, filled in before each read
  ULONG ulEvent;     // 8: EV_Key or EV_KbdInfo
  BYTE Data[25];     // 12: the payload
} tHlprEvent;

// EV_Key payload.
typedef struct tPS2KeyData {
  ULONG Flag;
  ULONG Key;
  BYTE _r08[17];
} tPS2KeyData;

// EV_KbdInfo payload (also the layout of the module record's PreviousInfo).
typedef struct tPS2KbdInfo {
  USHORT Model;     // 0
  USHORT SubModel;  // 2
  BYTE _r04;
  ULONG Batt;     // 5
  ULONG Channel;  // 9
  ULONG _r0D;
  ULONG Status;  // 17
  ULONG FLock;   // 21
} tPS2KbdInfo;
#pragma pack(pop)

#define PS2_EVENT_RECORD_SIZE 37u
#define PS2_EVENT_DATA_OFFSET 12u
#define PS2_EVENT_DATA_SIZE 25u

static_assert(sizeof(tHlprEvent) == PS2_EVENT_RECORD_SIZE);
static_assert(offsetof(tHlprEvent, hEvent) == 0);
static_assert(offsetof(tHlprEvent, ulEvent) == 8);
static_assert(offsetof(tHlprEvent, Data) == PS2_EVENT_DATA_OFFSET);
static_assert(sizeof(tPS2KeyData) == PS2_EVENT_DATA_SIZE);
static_assert(offsetof(tPS2KeyData, Flag) == 0);  // record offset 12
static_assert(offsetof(tPS2KeyData, Key) == 4);   // record offset 16
static_assert(sizeof(tPS2KbdInfo) == PS2_EVENT_DATA_SIZE);
static_assert(offsetof(tPS2KbdInfo, Model) == 0);     // record offset 12
static_assert(offsetof(tPS2KbdInfo, SubModel) == 2);  // 14
static_assert(offsetof(tPS2KbdInfo, Batt) == 5);      // 17
static_assert(offsetof(tPS2KbdInfo, Channel) == 9);   // 21
static_assert(offsetof(tPS2KbdInfo, Status) == 17);   // 29
static_assert(offsetof(tPS2KbdInfo, FLock) == 21);    // 33

// The information payload in naturally aligned fields, to work on.
typedef struct tPS2KbdInfoFields {
  ULONG Model;
  ULONG SubModel;
  ULONG Batt;
  ULONG Channel;
  ULONG Status;
  ULONG FLock;
} tPS2KbdInfoFields;

template <class T>
inline T Ps2ReadField(const BYTE* pBase, size_t offset) {
  T value;
  memcpy(&value, pBase + offset, sizeof(value));
  return value;
}

template <class T>
inline void Ps2WriteField(BYTE* pBase, size_t offset, T value) {
  memcpy(pBase + offset, &value, sizeof(value));
}

inline tPS2KbdInfoFields Ps2DecodeInfo(const BYTE* pInfo) {
  tPS2KbdInfoFields fields;
  fields.Model = Ps2ReadField<USHORT>(pInfo, offsetof(tPS2KbdInfo, Model));
  fields.SubModel = Ps2ReadField<USHORT>(pInfo, offsetof(tPS2KbdInfo, SubModel));
  fields.Batt = Ps2ReadField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Batt));
  fields.Channel = Ps2ReadField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Channel));
  fields.Status = Ps2ReadField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Status));
  fields.FLock = Ps2ReadField<ULONG>(pInfo, offsetof(tPS2KbdInfo, FLock));
  return fields;
}

// Writes the fields back; the unused bytes keep what they hold.
inline void Ps2EncodeInfo(BYTE* pInfo, const tPS2KbdInfoFields& fields) {
  Ps2WriteField<USHORT>(pInfo, offsetof(tPS2KbdInfo, Model), (USHORT)fields.Model);
  Ps2WriteField<USHORT>(pInfo, offsetof(tPS2KbdInfo, SubModel), (USHORT)fields.SubModel);
  Ps2WriteField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Batt), fields.Batt);
  Ps2WriteField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Channel), fields.Channel);
  Ps2WriteField<ULONG>(pInfo, offsetof(tPS2KbdInfo, Status), fields.Status);
  Ps2WriteField<ULONG>(pInfo, offsetof(tPS2KbdInfo, FLock), fields.FLock);
}
