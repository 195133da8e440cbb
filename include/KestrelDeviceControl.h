// The device-control request buffer that the host hands to KestrelDeviceControl,
// and the keyboard filter's vendor request that sets a USB keyboard's F-Lock.
// Both are binary formats: every binding offset is checked below.
#pragma once
#include <cstddef>
#include "KestrelPlatform.h"

#define KESTREL_CONTROL_BUFFER_SIZE 24u

// Fields at offsets 4, 8 and 16; what they hold depends on the function.
typedef struct tDeviceControlBuffer {
  ULONG ulReserved;  // 0x00, not used by the module
  ULONG ulValue;     // 0x04, the argument of a set request, or the first answer
  union {            // 0x08
    ULONG ulValue2;  // the second answer
    ULONGLONG DUID;  // the device, with a time stamp
  };
  ULONGLONG ullTimeStamp;  // 0x10
} tDeviceControlBuffer;

static_assert(sizeof(tDeviceControlBuffer) == KESTREL_CONTROL_BUFFER_SIZE);
static_assert(offsetof(tDeviceControlBuffer, ulValue) == 4);
static_assert(offsetof(tDeviceControlBuffer, ulValue2) == 8);
static_assert(offsetof(tDeviceControlBuffer, DUID) == 8);
static_assert(offsetof(tDeviceControlBuffer, ullTimeStamp) == 16);

// Answer sizes of the requests that report one.
#define KESTREL_ANSWER_BATTERY_SIZE 12u
#define KESTREL_ANSWER_CHANNEL_SIZE 8u
#define KESTREL_ANSWER_SECURED_SIZE 12u

// A USB control transfer without data stage, to the device: the standard setup
// packet, then the address of a 4-byte buffer holding 0.
#define KBDFLT_VENDOR_REQUEST_TYPE 0x40u
#define KBDFLT_VENDOR_REQUEST_FLOCK 0x02u
#define KBDFLT_VENDOR_VALUE_FLOCK 0x001Au
#define KBDFLT_VENDOR_REQUEST_SIZE 16u

#pragma pack(push, 1)
typedef struct tKbdVendorRequest {
  BYTE bmRequestType;      // 0
  BYTE bRequest;           // 1
  USHORT wValue;           // 2
  USHORT wIndex;           // 4, 1 = F-Lock on, 0 = off
  USHORT wLength;          // 6
  ULONGLONG DataAddress;   // 8
} tKbdVendorRequest;
#pragma pack(pop)

static_assert(sizeof(tKbdVendorRequest) == KBDFLT_VENDOR_REQUEST_SIZE);
static_assert(offsetof(tKbdVendorRequest, bRequest) == 1);
static_assert(offsetof(tKbdVendorRequest, wValue) == 2);
static_assert(offsetof(tKbdVendorRequest, wIndex) == 4);
static_assert(offsetof(tKbdVendorRequest, wLength) == 6);
static_assert(offsetof(tKbdVendorRequest, DataAddress) == 8);

// The keyboard filter's command block (the receiver's request block, on its read
// code) that reads the F-Lock state into the value byte.
#define KBDFLT_REQUEST_GET_FLOCK 31u

// The argument of QD_SET_RCV_LOCK_STATE.
#define KESTREL_RECEIVER_LOCK 1u
#define KESTREL_RECEIVER_UNLOCK 2u

// ParentDUID of a device without parent, and the sign-extended QD_INVALID_DUID that
// also marks a USB keyboard without receiver.
#define KESTREL_NO_PARENT_DUID 0xFFFFFFFFFFFFFFFFull
#define KESTREL_NO_RECEIVER_DUID 0xFFFFFFFF80000006ull
