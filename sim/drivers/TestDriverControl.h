/* The control channel of the test drivers: the control device of the test bus
 * ("\\.\KstrTestBus") and the records its requests carry. A test host opens it to
 * plug and unplug devices, pair keyboards, send key reports, status records and HID
 * input reports, switch failures on and read back what each driver received.
 *
 * Every request is METHOD_BUFFERED: the input record goes in, the output record (if
 * any) comes back in the same call. Plugged devices are named by the 32-bit id that
 * KSTRTEST_IOCTL_PLUG answers; ids are never reused while the bus runs.
 *
 * One header for the kernel-mode drivers (C, the driver headers) and for user mode
 * (C++, windows.h): it uses only fixed-width types. */
#ifndef KSTR_TEST_DRIVER_CONTROL_H
#define KSTR_TEST_DRIVER_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KSTRTEST_STATIC_ASSERT(cond) static_assert(cond, #cond)
#else
#define KSTRTEST_STATIC_ASSERT(cond) _Static_assert(cond, #cond)
#endif

/* The control device: its name in the object namespace and the path user mode opens. */
#define KSTRTEST_CONTROL_DEVICE_NAME L"\\Device\\KstrTestBus"
#define KSTRTEST_CONTROL_LINK_NAME L"\\DosDevices\\KstrTestBus"
#define KSTRTEST_CONTROL_PATH "\\\\.\\KstrTestBus"

/* FILE_DEVICE_UNKNOWN, METHOD_BUFFERED, FILE_ANY_ACCESS. */
#define KSTRTEST_CTL_CODE(function) ((0x22u << 16) | ((function) << 2))
#define KSTRTEST_IOCTL_VERSION KSTRTEST_CTL_CODE(0xA00u)       /* out: uint32_t version */
#define KSTRTEST_IOCTL_PLUG KSTRTEST_CTL_CODE(0xA01u)          /* in: PLUG, out: PLUGGED */
#define KSTRTEST_IOCTL_UNPLUG KSTRTEST_CTL_CODE(0xA02u)        /* in: UNPLUG */
#define KSTRTEST_IOCTL_PAIR KSTRTEST_CTL_CODE(0xA03u)          /* in: PAIR */
#define KSTRTEST_IOCTL_KEY_REPORT KSTRTEST_CTL_CODE(0xA04u)    /* in: KEY_REPORT, out: uint32_t delivered */
#define KSTRTEST_IOCTL_STATUS_RECORD KSTRTEST_CTL_CODE(0xA05u) /* in: STATUS_RECORD */
#define KSTRTEST_IOCTL_GET_RECEIVER KSTRTEST_CTL_CODE(0xA06u)  /* in: DEVICE, out: RECEIVER_STATE */
#define KSTRTEST_IOCTL_SET_RECEIVER KSTRTEST_CTL_CODE(0xA07u)  /* in: SET_RECEIVER */
#define KSTRTEST_IOCTL_GET_KEYBOARD KSTRTEST_CTL_CODE(0xA08u)  /* in: DEVICE, out: KEYBOARD_STATE */
#define KSTRTEST_IOCTL_SET_KEYBOARD KSTRTEST_CTL_CODE(0xA09u)  /* in: SET_KEYBOARD */
#define KSTRTEST_IOCTL_HID_REPORT KSTRTEST_CTL_CODE(0xA0Au)    /* in: HID_REPORT, out: uint32_t delivered */
#define KSTRTEST_IOCTL_SET_FAILURE KSTRTEST_CTL_CODE(0xA0Bu)   /* in: FAILURE */
#define KSTRTEST_IOCTL_GET_TOTALS KSTRTEST_CTL_CODE(0xA0Cu)    /* in: DEVICE, out: TOTALS */
#define KSTRTEST_IOCTL_READ_REQUESTS KSTRTEST_CTL_CODE(0xA0Du) /* in: READ_REQUESTS, out: REQUESTS */
#define KSTRTEST_IOCTL_QUERY_DEVICE KSTRTEST_CTL_CODE(0xA0Eu)  /* in: DEVICE, out: DEVICE_INFO */
#define KSTRTEST_IOCTL_WAIT KSTRTEST_CTL_CODE(0xA0Fu)          /* in: WAIT; pends until it holds */

#define KSTRTEST_VERSION 1u

/* What a plugged device is. */
#define KSTRTEST_KIND_RECEIVER 1u        /* the receiver driver's interface */
#define KSTRTEST_KIND_KEYBOARD_FILTER 2u /* the USB keyboard filter's interface */
#define KSTRTEST_KIND_HID_COLLECTION 3u  /* a HID device under the system's HID class driver */

#define KSTRTEST_MAX_DESCRIPTOR 512u
#define KSTRTEST_MAX_HID_REPORT 64u
#define KSTRTEST_MAX_PATH 260u
#define KSTRTEST_KEY_REPORT_SIZE 5u
#define KSTRTEST_STATUS_RECORD_SIZE 20u
#define KSTRTEST_CRYPTO_KEY_SIZE 16u
#define KSTRTEST_REQUEST_BYTES 24u
#define KSTRTEST_REQUESTS_PER_READ 16u

/* A device to plug. Parent names the plugged device it belongs to (a receiver's
 * keyboard filter, a filter's HID collections; 0: none); the bus keeps the relation
 * for QUERY_DEVICE, the system sees every device as a child of the bus. The HID
 * collection's device id ends in "VID_vvvv&PID_pppp&COL_nn" (Collection), so the
 * system's HID class names its collection after it. */
typedef struct KSTRTEST_PLUG {
  uint32_t Kind;
  uint32_t Parent;
  uint16_t VendorId;
  uint16_t ProductId;
  uint32_t Collection;       /* HID only: a number that tells collections of one parent apart */
  uint32_t DescriptorLength; /* HID only: bytes of Descriptor in use */
  uint8_t Descriptor[KSTRTEST_MAX_DESCRIPTOR];
} KSTRTEST_PLUG;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_PLUG, VendorId) == 8);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_PLUG, Collection) == 12);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_PLUG, Descriptor) == 20);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_PLUG) == 20 + KSTRTEST_MAX_DESCRIPTOR);

typedef struct KSTRTEST_PLUGGED {
  uint32_t DeviceId;
} KSTRTEST_PLUGGED;
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_PLUGGED) == 4);

/* Requests that name only a device. */
typedef struct KSTRTEST_DEVICE {
  uint32_t DeviceId;
} KSTRTEST_DEVICE;
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_DEVICE) == 4);

/* Surprise 0: an orderly removal (the system asks, then removes); 1: the device is
 * gone at once (surprise removal: pending requests end, handles stay dead). */
typedef struct KSTRTEST_UNPLUG {
  uint32_t DeviceId;
  uint32_t Surprise;
} KSTRTEST_UNPLUG;
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_UNPLUG) == 8);

/* Pairs a keyboard on a receiver (SubDeviceId 0: unpairs). As the receiver does, a
 * change sends a status record with DeviceLocked 0 and, while paired, one with 1. */
typedef struct KSTRTEST_PAIR {
  uint32_t DeviceId;
  uint16_t SubDeviceId;
  uint8_t DeviceIndex;
  uint8_t Reserved;
} KSTRTEST_PAIR;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_PAIR, SubDeviceId) == 4);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_PAIR, DeviceIndex) == 6);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_PAIR) == 8);

/* A 5-byte key report to the keyboard filter: the pending read takes it, or it
 * queues; while key notifications are off it is dropped (delivered answers 0). */
typedef struct KSTRTEST_KEY_REPORT {
  uint32_t DeviceId;
  uint8_t Report[KSTRTEST_KEY_REPORT_SIZE];
  uint8_t Reserved[3];
} KSTRTEST_KEY_REPORT;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_KEY_REPORT, Report) == 4);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_KEY_REPORT) == 12);

/* A status record as given (bytes 6 to 19; the driver keeps the header bytes of the
 * reader's block). It completes the oldest pending status read, or waits for the
 * next one once a first read came. */
typedef struct KSTRTEST_STATUS_RECORD {
  uint32_t DeviceId;
  uint8_t Record[KSTRTEST_STATUS_RECORD_SIZE];
} KSTRTEST_STATUS_RECORD;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_STATUS_RECORD, Record) == 4);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_STATUS_RECORD) == 24);

/* The status record's fields, in order from byte 6: bit n of ReportedMask is field
 * n; a field whose bit is clear is reported as 0xFF. */
#define KSTRTEST_FIELD_BATTERY 0u
#define KSTRTEST_FIELD_CHANNEL 1u
#define KSTRTEST_FIELD_LOCK_STATE 2u
#define KSTRTEST_FIELD_DEVICE_LOCKED 3u
#define KSTRTEST_FIELD_UNLOCK 4u
#define KSTRTEST_FIELD_SUSPEND 5u
#define KSTRTEST_FIELD_POWER_UP 6u
#define KSTRTEST_FIELD_USER_ACT 7u
#define KSTRTEST_FIELD_DEV_BTN 8u
#define KSTRTEST_FIELD_SEC_LOCK_REQ 9u
#define KSTRTEST_FIELD_SECURED 10u
#define KSTRTEST_FIELD_FLOCK 11u
#define KSTRTEST_FIELD_UNDEFINED_KEY 12u
#define KSTRTEST_FIELDS 13u
#define KSTRTEST_ALL_REPORTED 0x1FFFu

/* The receiver's state: what its requests answer and its status records carry. */
typedef struct KSTRTEST_RECEIVER_STATE {
  uint16_t VendorId;
  uint16_t ProductId;
  uint16_t SubDeviceId; /* the paired keyboard; 0: nothing paired */
  uint8_t DeviceIndex;  /* 0: nothing paired */
  uint8_t Battery;
  uint8_t Channel;
  uint8_t LockState;
  uint8_t Secured;
  uint8_t SecuredValid;
  uint8_t FLock;
  uint8_t DeviceLocked;
  uint8_t Unlock;
  uint8_t Suspend;
  uint8_t PowerUp;
  uint8_t UserAct;
  uint8_t DevBtn;
  uint8_t SecLockReq;
  uint16_t ReportedMask;
  uint8_t CryptoKey[KSTRTEST_CRYPTO_KEY_SIZE];
} KSTRTEST_RECEIVER_STATE;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_RECEIVER_STATE, DeviceIndex) == 6);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_RECEIVER_STATE, Battery) == 7);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_RECEIVER_STATE, SecLockReq) == 19);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_RECEIVER_STATE, ReportedMask) == 20);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_RECEIVER_STATE, CryptoKey) == 22);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_RECEIVER_STATE) == 38);

/* Flags of SET_RECEIVER: after the state is set, one status record of the whole
 * state is sent; with UNDEFINED_KEY it reports an undefined key (field 12 = 1). */
#define KSTRTEST_SET_SEND_RECORD 0x1u
#define KSTRTEST_SET_UNDEFINED_KEY 0x2u

typedef struct KSTRTEST_SET_RECEIVER {
  uint32_t DeviceId;
  uint32_t Flags;
  KSTRTEST_RECEIVER_STATE State;
  uint8_t Reserved[2];
} KSTRTEST_SET_RECEIVER;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_SET_RECEIVER, State) == 8);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_SET_RECEIVER) == 48);

/* The keyboard filter's state. SET_KEYBOARD sets ProductId and FLock; the rest is
 * read back. */
typedef struct KSTRTEST_KEYBOARD_STATE {
  uint32_t ProductId;
  uint8_t FLock;
  uint8_t NotificationsOn;
  uint16_t Reserved;
  uint32_t QueuedReports;
  uint32_t DroppedReports;
  uint32_t VendorRequests;  /* accepted vendor requests */
  uint16_t LastVendorIndex; /* wIndex of the last one */
  uint16_t Reserved2;
  uint32_t LastVendorData; /* the value read at its address */
} KSTRTEST_KEYBOARD_STATE;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_KEYBOARD_STATE, FLock) == 4);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_KEYBOARD_STATE, QueuedReports) == 8);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_KEYBOARD_STATE, LastVendorIndex) == 20);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_KEYBOARD_STATE, LastVendorData) == 24);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_KEYBOARD_STATE) == 28);

typedef struct KSTRTEST_SET_KEYBOARD {
  uint32_t DeviceId;
  uint32_t ProductId;
  uint8_t FLock;
  uint8_t Reserved[3];
} KSTRTEST_SET_KEYBOARD;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_SET_KEYBOARD, FLock) == 8);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_SET_KEYBOARD) == 12);

/* An input report for a HID collection (Report[0] is the report id). It completes
 * the HID class driver's pending read, or queues for the next. */
typedef struct KSTRTEST_HID_REPORT {
  uint32_t DeviceId;
  uint32_t Length;
  uint8_t Report[KSTRTEST_MAX_HID_REPORT];
} KSTRTEST_HID_REPORT;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_HID_REPORT, Report) == 8);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_HID_REPORT) == 8 + KSTRTEST_MAX_HID_REPORT);

/* Failures, as the simulated world's switches make them. Code limits the switch to
 * requests of one control code (0: every request); Count to that many requests
 * (0: until switched off with KSTRTEST_FAIL_NONE). */
#define KSTRTEST_FAIL_NONE 0u
/* Opening the device fails: Wine opens a device without waiting for its driver's
 * answer, so the names the module opens (the receiver's path with its suffix, the
 * keyboard filter's link) go away while the switch is on and the open fails with
 * ERROR_FILE_NOT_FOUND; Status and Count do not apply. Not for HID devices. */
#define KSTRTEST_FAIL_OPEN 1u
#define KSTRTEST_FAIL_REQUEST 2u   /* requests complete at once with Status */
#define KSTRTEST_FAIL_NO_ANSWER 3u /* requests stay pending until cancelled */
#define KSTRTEST_FAIL_SILENT 4u    /* the device sends nothing: reports and records are dropped */

typedef struct KSTRTEST_FAILURE {
  uint32_t DeviceId;
  uint32_t Mode;
  uint32_t Code;
  int32_t Status; /* an NTSTATUS, e.g. 0xC000009D (STATUS_DEVICE_NOT_CONNECTED) */
  uint32_t Count;
} KSTRTEST_FAILURE;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_FAILURE, Status) == 12);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_FAILURE) == 20);

/* What a device's driver received, since it was plugged. */
typedef struct KSTRTEST_TOTALS {
  uint32_t Opens;
  uint32_t Closes;
  uint32_t Requests;  /* every device-control request, answered, failed or pending */
  uint32_t Rejected;  /* refused as wrong (code, request, length, index, buffer) */
  uint32_t Failed;    /* failed by a failure switch */
  uint32_t Cancelled; /* ended by a cancel */
  uint32_t Pending;   /* held now */
  uint32_t StatusReadsPending;
  uint32_t WaitingRecords;
  uint32_t KeyReadsPending;
  uint32_t QueuedReports;
  uint32_t HidReadsPending;
  uint32_t Started; /* 1 once the system started the device, 0 after its removal */
} KSTRTEST_TOTALS;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_TOTALS, Requests) == 8);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_TOTALS, HidReadsPending) == 44);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_TOTALS) == 52);

/* One received request: its control code, how it ended (the NTSTATUS it completed
 * with; STATUS_PENDING (0x103) while held) and the first bytes of its input. */
typedef struct KSTRTEST_REQUEST_RECORD {
  uint32_t Code;
  int32_t Status;
  uint32_t InputLength;
  uint32_t OutputLength;
  uint8_t Input[KSTRTEST_REQUEST_BYTES];
} KSTRTEST_REQUEST_RECORD;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_REQUEST_RECORD, Input) == 16);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_REQUEST_RECORD) == 40);

/* Reads the records from number First on (0 is the first request the device got). */
typedef struct KSTRTEST_READ_REQUESTS {
  uint32_t DeviceId;
  uint32_t First;
} KSTRTEST_READ_REQUESTS;
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_READ_REQUESTS) == 8);

/* Total: requests recorded so far; Count: records in this answer. The driver keeps
 * the last KSTRTEST_KEPT_REQUESTS; older ones read as absent (Count 0 from them). */
#define KSTRTEST_KEPT_REQUESTS 256u
typedef struct KSTRTEST_REQUESTS {
  uint32_t Total;
  uint32_t Count;
  KSTRTEST_REQUEST_RECORD Records[KSTRTEST_REQUESTS_PER_READ];
} KSTRTEST_REQUESTS;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_REQUESTS, Records) == 8);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_REQUESTS) == 8 + 40 * KSTRTEST_REQUESTS_PER_READ);

/* A plugged device as the bus knows it. InstanceId is the device's instance id in
 * the system's tree ("KSTRBUS\..."); InterfacePath the user-mode path of its own
 * interface (empty for a HID device, whose collections the HID class names). */
typedef struct KSTRTEST_DEVICE_INFO {
  uint32_t DeviceId;
  uint32_t Kind;
  uint32_t Parent;
  uint32_t Present; /* 0 once unplugged (or before the system started it) */
  uint16_t VendorId;
  uint16_t ProductId;
  uint32_t Collection;
  char InstanceId[KSTRTEST_MAX_PATH];
  char InterfacePath[KSTRTEST_MAX_PATH];
} KSTRTEST_DEVICE_INFO;
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_DEVICE_INFO, VendorId) == 16);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_DEVICE_INFO, InstanceId) == 24);
KSTRTEST_STATIC_ASSERT(offsetof(KSTRTEST_DEVICE_INFO, InterfacePath) == 24 + KSTRTEST_MAX_PATH);
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_DEVICE_INFO) == 24 + 2 * KSTRTEST_MAX_PATH);

/* Conditions a WAIT request pends for; it completes with STATUS_SUCCESS once its
 * condition holds (at once if it already does) and ends with STATUS_CANCELLED on
 * CancelIo. The client bounds it with a time limit. */
#define KSTRTEST_WAIT_STARTED 1u      /* the system started the device and its interface is on */
#define KSTRTEST_WAIT_GONE 2u         /* the device was removed */
#define KSTRTEST_WAIT_STATUS_TAKEN 3u /* no record waits and a status read is pending */
#define KSTRTEST_WAIT_KEYS_TAKEN 4u   /* no report is queued and a key read is pending */
#define KSTRTEST_WAIT_HID_READING 5u  /* no HID report is queued and the HID class's read is pending */

typedef struct KSTRTEST_WAIT {
  uint32_t DeviceId;
  uint32_t Condition;
} KSTRTEST_WAIT;
KSTRTEST_STATIC_ASSERT(sizeof(KSTRTEST_WAIT) == 8);

#endif /* KSTR_TEST_DRIVER_CONTROL_H */
