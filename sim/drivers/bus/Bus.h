/* The test bus driver: one root-enumerated bus whose function device holds the
 * child devices, a control device that plugs and unplugs them, and the child
 * devices themselves, which answer their own requests (receiver, keyboard filter)
 * or those of the HID minidriver above them (HID devices).
 *
 * One spin lock guards every child and queue. Requests are completed only after
 * the lock is released: the routines that run under it move finished requests to
 * a KSTR_DONE list, which KstrFinish completes. */
#ifndef KSTR_BUS_H
#define KSTR_BUS_H

#include <ddk/wdm.h>

#include "TestDriverControl.h"

#define KSTR_POOL_TAG 0x7274734Bu /* "Kstr" */
#define KSTR_MAX_STATUS_RECORDS 64u
#define KSTR_MAX_KEY_REPORTS 64u
#define KSTR_MAX_HID_REPORTS 32u
#define KSTR_MAX_ID_CHARS 96u

typedef enum KSTR_OBJECT { KSTR_OBJECT_FDO = 1, KSTR_OBJECT_CONTROL, KSTR_OBJECT_CHILD } KSTR_OBJECT;

/* The start of every device extension of this driver. */
typedef struct KSTR_EXTENSION {
  KSTR_OBJECT Object;
  struct KSTR_CHILD* Child; /* KSTR_OBJECT_CHILD only */
} KSTR_EXTENSION;

/* A queue of held requests, each with its cancel routine set. */
typedef struct KSTR_QUEUE {
  LIST_ENTRY Irps;
  ULONG Count;
} KSTR_QUEUE;

/* Requests to complete once the lock is released. */
typedef struct KSTR_DONE {
  LIST_ENTRY Irps;
} KSTR_DONE;

typedef struct KSTR_CHILD {
  LIST_ENTRY Link;
  uint32_t Id;
  uint32_t Kind;
  uint32_t Parent;
  uint16_t VendorId;
  uint16_t ProductId;
  uint32_t Collection;
  PDEVICE_OBJECT Pdo;       /* NULL once removed */
  BOOLEAN Reported;         /* listed in the bus relations */
  BOOLEAN Started;          /* started and its interface on */
  BOOLEAN Gone;             /* removed by the system */
  BOOLEAN Unplugged;        /* asked to go: requests fail from now on */
  WCHAR DeviceName[32];     /* \Device\KstrTestNNNN */
  UNICODE_STRING Interface; /* from IoRegisterDeviceInterface */
  BOOLEAN InterfaceOn;      /* turned off once: each change is a broadcast */
  UNICODE_STRING FilterLink;
  BOOLEAN FilterLinkMade;
  HANDLE SuffixDirectory; /* the receiver's interface path leads here (BusPaths.c) */
  BOOLEAN SuffixLinkMade;
  char InstanceId[KSTRTEST_MAX_PATH];
  char InterfacePath[KSTRTEST_MAX_PATH];

  KSTRTEST_FAILURE Failure;
  KSTRTEST_TOTALS Totals;
  uint32_t HistoryTotal;
  KSTRTEST_REQUEST_RECORD History[KSTRTEST_KEPT_REQUESTS];
  KSTR_QUEUE Unanswered; /* held by the no-answer switch */

  /* Receiver. */
  KSTRTEST_RECEIVER_STATE Receiver;
  BOOLEAN Listening; /* a status read came: records wait from now on */
  KSTR_QUEUE StatusReads;
  uint32_t WaitingRecords;
  uint8_t Records[KSTR_MAX_STATUS_RECORDS][KSTRTEST_STATUS_RECORD_SIZE];

  /* Keyboard filter. */
  KSTRTEST_KEYBOARD_STATE Keyboard;
  KSTR_QUEUE KeyReads;
  uint8_t KeyReports[KSTR_MAX_KEY_REPORTS][KSTRTEST_KEY_REPORT_SIZE];

  /* HID device. */
  uint32_t DescriptorLength;
  uint8_t Descriptor[KSTRTEST_MAX_DESCRIPTOR];
  KSTR_QUEUE HidReads;
  uint32_t QueuedHidReports;
  uint32_t HidReportLengths[KSTR_MAX_HID_REPORTS];
  uint8_t HidReports[KSTR_MAX_HID_REPORTS][KSTRTEST_MAX_HID_REPORT];
} KSTR_CHILD;

typedef struct KSTR_BUS {
  KSPIN_LOCK Lock;
  LIST_ENTRY Children;
  uint32_t NextId;
  PDEVICE_OBJECT Fdo;
  PDEVICE_OBJECT Pdo; /* the bus's own device in the system's tree */
  PDEVICE_OBJECT LowerDevice;
  PDEVICE_OBJECT Control;
  BOOLEAN ControlLinkMade;
  KSTR_QUEUE Waits;
} KSTR_BUS;

extern KSTR_BUS g_KstrBus;

/* BusQueue.c */
void KstrQueueInit(KSTR_QUEUE* queue);
void KstrDoneInit(KSTR_DONE* done);
/* Holds the request (lock held); FALSE when it was cancelled already, and then it is
 * in `done` with STATUS_CANCELLED. */
BOOLEAN KstrHold(KSTR_QUEUE* queue, PIRP irp, KSTR_DONE* done);
/* The oldest held request that is not being cancelled, taken off the queue; NULL if none. */
PIRP KstrTake(KSTR_QUEUE* queue);
PIRP KstrPeek(KSTR_QUEUE* queue);
void KstrEnd(PIRP irp, NTSTATUS status, ULONG_PTR information, KSTR_DONE* done);
void KstrEndAll(KSTR_QUEUE* queue, NTSTATUS status, KSTR_DONE* done);
void KstrEndFileRequests(KSTR_QUEUE* queue, PFILE_OBJECT file, KSTR_DONE* done);
void KstrFinish(KSTR_DONE* done);
/* Completes a request that was never held. */
NTSTATUS KstrComplete(PIRP irp, NTSTATUS status, ULONG_PTR information);
void KstrLock(KIRQL* irql);
void KstrUnlock(KIRQL irql);

/* BusRecords.c: totals, history and the failure switches. */
/* Every request a child receives is recorded (lock held); its record gets the
 * status it ends with. */
void KstrRecordRequest(KSTR_CHILD* child, PIRP irp);
void KstrRecordEnd(PIRP irp, NTSTATUS status);
/* What a failure switch does with a request (lock held): TRUE when it took it. */
BOOLEAN KstrApplyFailure(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done);
BOOLEAN KstrSilent(KSTR_CHILD* child);
void KstrCountPending(KSTR_CHILD* child, KSTRTEST_TOTALS* totals);

/* BusChildren.c */
KSTR_CHILD* KstrFindChild(uint32_t id);
NTSTATUS KstrPlug(const KSTRTEST_PLUG* plug, uint32_t* pId);
NTSTATUS KstrUnplug(uint32_t id, BOOLEAN surprise);
NTSTATUS KstrChildPnp(KSTR_CHILD* child, PIRP irp);
/* Every request held by the child ends (lock held). */
void KstrEndChildRequests(KSTR_CHILD* child, NTSTATUS status, KSTR_DONE* done);
PDEVICE_RELATIONS KstrBusRelations(void);

/* BusPaths.c: the names the module opens beside the interface's own. */
NTSTATUS KstrMakePaths(KSTR_CHILD* child);
void KstrDeletePaths(KSTR_CHILD* child);
/* The open-failure switch: FALSE takes the names the module opens away. */
void KstrSetOpenable(KSTR_CHILD* child, BOOLEAN openable);

/* BusIds.c */
NTSTATUS KstrQueryId(KSTR_CHILD* child, BUS_QUERY_ID_TYPE type, PWCHAR* pId);
void KstrNameChild(KSTR_CHILD* child);

/* BusControl.c */
NTSTATUS KstrControlRequest(PIRP irp);
/* Completes the waits whose condition now holds (lock held). */
void KstrCheckWaits(KSTR_DONE* done);

/* BusReceiver.c */
void KstrReceiverInit(KSTR_CHILD* child);
NTSTATUS KstrReceiverRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done);
void KstrReceiverSend(KSTR_CHILD* child, const uint8_t* record, KSTR_DONE* done);
void KstrReceiverSendState(KSTR_CHILD* child, BOOLEAN undefinedKey, KSTR_DONE* done);
void KstrReceiverPair(KSTR_CHILD* child, uint16_t subDeviceId, uint8_t deviceIndex, KSTR_DONE* done);

/* BusKeyboard.c */
void KstrKeyboardInit(KSTR_CHILD* child);
NTSTATUS KstrKeyboardRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done);
BOOLEAN KstrKeyboardSend(KSTR_CHILD* child, const uint8_t* report, KSTR_DONE* done);

/* BusHid.c */
NTSTATUS KstrHidRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done);
BOOLEAN KstrHidSend(KSTR_CHILD* child, const uint8_t* report, uint32_t length, KSTR_DONE* done);

#endif /* KSTR_BUS_H */
