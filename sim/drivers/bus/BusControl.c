/* The control device's requests: each checks its record's length, names a child of
 * the right kind and acts under the bus lock. Waits stay pending until their
 * condition holds. */
#include "Bus.h"

typedef struct CALL {
  PIRP Irp;
  void* Buffer;
  ULONG InLength;
  ULONG OutLength;
  ULONG_PTR Answered; /* bytes of answer */
  KSTR_DONE Done;
} CALL;

static BOOLEAN Sized(const CALL* call, ULONG in, ULONG out) {
  return call->Buffer != NULL && call->InLength == in && call->OutLength >= out;
}

/* The child named by the record's first field, if it is of the kind the request
 * needs (0: any kind). */
static NTSTATUS Named(uint32_t id, uint32_t kind, KSTR_CHILD** pChild) {
  KSTR_CHILD* child = KstrFindChild(id);
  if (child == NULL) return STATUS_NOT_FOUND;
  if (kind != 0 && child->Kind != kind) return STATUS_INVALID_PARAMETER;
  *pChild = child;
  return STATUS_SUCCESS;
}

static BOOLEAN Holds(const KSTR_CHILD* child, uint32_t condition) {
  switch (condition) {
    case KSTRTEST_WAIT_STARTED:
      return child->Started;
    case KSTRTEST_WAIT_GONE:
      return child->Gone;
    case KSTRTEST_WAIT_STATUS_TAKEN:
      return child->WaitingRecords == 0 && child->StatusReads.Count > 0;
    case KSTRTEST_WAIT_KEYS_TAKEN:
      return child->Keyboard.QueuedReports == 0 && child->KeyReads.Count > 0;
    case KSTRTEST_WAIT_HID_READING:
      return child->QueuedHidReports == 0 && child->HidReads.Count > 0;
    default:
      return FALSE;
  }
}

void KstrCheckWaits(KSTR_DONE* done) {
  PLIST_ENTRY e = g_KstrBus.Waits.Irps.Flink;
  while (e != &g_KstrBus.Waits.Irps) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    e = e->Flink;
    const KSTRTEST_WAIT* wait = (const KSTRTEST_WAIT*)irp->AssociatedIrp.SystemBuffer;
    KSTR_CHILD* child = KstrFindChild(wait->DeviceId);
    if (child != NULL && !Holds(child, wait->Condition)) continue;
    if (IoSetCancelRoutine(irp, NULL) == NULL) continue;
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    --g_KstrBus.Waits.Count;
    KstrEnd(irp, child != NULL ? STATUS_SUCCESS : STATUS_NOT_FOUND, 0, done);
  }
}

static NTSTATUS Wait(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_WAIT), 0)) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_WAIT* wait = (const KSTRTEST_WAIT*)call->Buffer;
  if (wait->Condition < KSTRTEST_WAIT_STARTED || wait->Condition > KSTRTEST_WAIT_HID_READING)
    return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(wait->DeviceId, 0, &child);
  if (!NT_SUCCESS(status) || Holds(child, wait->Condition)) return status;
  KstrHold(&g_KstrBus.Waits, call->Irp, &call->Done);
  return STATUS_PENDING;
}

static NTSTATUS Pair(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_PAIR), 0)) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_PAIR* pair = (const KSTRTEST_PAIR*)call->Buffer;
  KSTR_CHILD* child;
  NTSTATUS status = Named(pair->DeviceId, KSTRTEST_KIND_RECEIVER, &child);
  if (!NT_SUCCESS(status)) return status;
  if (pair->SubDeviceId == 0)
    KstrReceiverPair(child, 0, 0, &call->Done);
  else
    KstrReceiverPair(child, pair->SubDeviceId, pair->DeviceIndex != 0 ? pair->DeviceIndex : 1, &call->Done);
  return STATUS_SUCCESS;
}

static NTSTATUS KeyReport(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_KEY_REPORT), sizeof(uint32_t))) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_KEY_REPORT* in = (const KSTRTEST_KEY_REPORT*)call->Buffer;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, KSTRTEST_KIND_KEYBOARD_FILTER, &child);
  if (!NT_SUCCESS(status)) return status;
  uint8_t report[KSTRTEST_KEY_REPORT_SIZE];
  RtlCopyMemory(report, in->Report, sizeof(report));
  uint32_t delivered = KstrKeyboardSend(child, report, &call->Done) ? 1u : 0u;
  RtlCopyMemory(call->Buffer, &delivered, sizeof(delivered));
  call->Answered = sizeof(delivered);
  return STATUS_SUCCESS;
}

static NTSTATUS StatusRecord(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_STATUS_RECORD), 0)) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_STATUS_RECORD* in = (const KSTRTEST_STATUS_RECORD*)call->Buffer;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, KSTRTEST_KIND_RECEIVER, &child);
  if (!NT_SUCCESS(status)) return status;
  KstrReceiverSend(child, in->Record, &call->Done);
  return STATUS_SUCCESS;
}

static NTSTATUS GetReceiver(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_DEVICE), sizeof(KSTRTEST_RECEIVER_STATE))) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(((const KSTRTEST_DEVICE*)call->Buffer)->DeviceId, KSTRTEST_KIND_RECEIVER, &child);
  if (!NT_SUCCESS(status)) return status;
  RtlCopyMemory(call->Buffer, &child->Receiver, sizeof(child->Receiver));
  call->Answered = sizeof(child->Receiver);
  return STATUS_SUCCESS;
}

static NTSTATUS SetReceiver(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_SET_RECEIVER), 0)) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_SET_RECEIVER* in = (const KSTRTEST_SET_RECEIVER*)call->Buffer;
  if ((in->Flags & ~(KSTRTEST_SET_SEND_RECORD | KSTRTEST_SET_UNDEFINED_KEY)) != 0) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, KSTRTEST_KIND_RECEIVER, &child);
  if (!NT_SUCCESS(status)) return status;
  child->Receiver = in->State;
  if (in->Flags & KSTRTEST_SET_SEND_RECORD)
    KstrReceiverSendState(child, (in->Flags & KSTRTEST_SET_UNDEFINED_KEY) != 0, &call->Done);
  return STATUS_SUCCESS;
}

static NTSTATUS GetKeyboard(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_DEVICE), sizeof(KSTRTEST_KEYBOARD_STATE))) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(((const KSTRTEST_DEVICE*)call->Buffer)->DeviceId, KSTRTEST_KIND_KEYBOARD_FILTER, &child);
  if (!NT_SUCCESS(status)) return status;
  RtlCopyMemory(call->Buffer, &child->Keyboard, sizeof(child->Keyboard));
  call->Answered = sizeof(child->Keyboard);
  return STATUS_SUCCESS;
}

static NTSTATUS SetKeyboard(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_SET_KEYBOARD), 0)) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_SET_KEYBOARD* in = (const KSTRTEST_SET_KEYBOARD*)call->Buffer;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, KSTRTEST_KIND_KEYBOARD_FILTER, &child);
  if (!NT_SUCCESS(status)) return status;
  child->Keyboard.ProductId = in->ProductId;
  child->Keyboard.FLock = in->FLock;
  return STATUS_SUCCESS;
}

static NTSTATUS HidReport(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_HID_REPORT), sizeof(uint32_t))) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_HID_REPORT* in = (const KSTRTEST_HID_REPORT*)call->Buffer;
  if (in->Length == 0 || in->Length > KSTRTEST_MAX_HID_REPORT) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, KSTRTEST_KIND_HID_COLLECTION, &child);
  if (!NT_SUCCESS(status)) return status;
  uint8_t report[KSTRTEST_MAX_HID_REPORT];
  RtlCopyMemory(report, in->Report, in->Length);
  uint32_t delivered = KstrHidSend(child, report, in->Length, &call->Done) ? 1u : 0u;
  RtlCopyMemory(call->Buffer, &delivered, sizeof(delivered));
  call->Answered = sizeof(delivered);
  return STATUS_SUCCESS;
}

/* The open switch changes names in the object namespace: not under the lock. */
static NTSTATUS SetFailure(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_FAILURE), 0)) return STATUS_INVALID_PARAMETER;
  KSTRTEST_FAILURE in = *(const KSTRTEST_FAILURE*)call->Buffer;
  if (in.Mode > KSTRTEST_FAIL_SILENT) return STATUS_INVALID_PARAMETER;
  /* A failing request must fail: a success or pending status would leave it half done. */
  if (in.Mode == KSTRTEST_FAIL_REQUEST && NT_SUCCESS(in.Status)) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  KstrLock(&irql);
  KSTR_CHILD* child;
  NTSTATUS status = Named(in.DeviceId, 0, &child);
  BOOLEAN wasOpen = FALSE;
  if (NT_SUCCESS(status) && in.Mode == KSTRTEST_FAIL_OPEN && child->Kind == KSTRTEST_KIND_HID_COLLECTION)
    status = STATUS_NOT_SUPPORTED; /* the HID class driver's collection is not ours to hide */
  if (NT_SUCCESS(status)) {
    wasOpen = child->Failure.Mode == KSTRTEST_FAIL_OPEN;
    /* Switched off, what the no-answer switch held stays pending, as a device that
     * never answered would leave it. */
    child->Failure = in;
  }
  KstrUnlock(irql);
  if (!NT_SUCCESS(status)) return status;
  if (in.Mode == KSTRTEST_FAIL_OPEN)
    KstrSetOpenable(child, FALSE);
  else if (wasOpen)
    KstrSetOpenable(child, TRUE);
  return STATUS_SUCCESS;
}

static NTSTATUS GetTotals(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_DEVICE), sizeof(KSTRTEST_TOTALS))) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(((const KSTRTEST_DEVICE*)call->Buffer)->DeviceId, 0, &child);
  if (!NT_SUCCESS(status)) return status;
  KSTRTEST_TOTALS totals;
  KstrCountPending(child, &totals);
  RtlCopyMemory(call->Buffer, &totals, sizeof(totals));
  call->Answered = sizeof(totals);
  return STATUS_SUCCESS;
}

static NTSTATUS ReadRequests(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_READ_REQUESTS), sizeof(KSTRTEST_REQUESTS))) return STATUS_INVALID_PARAMETER;
  const KSTRTEST_READ_REQUESTS* in = (const KSTRTEST_READ_REQUESTS*)call->Buffer;
  uint32_t first = in->First;
  KSTR_CHILD* child;
  NTSTATUS status = Named(in->DeviceId, 0, &child);
  if (!NT_SUCCESS(status)) return status;
  KSTRTEST_REQUESTS* out = (KSTRTEST_REQUESTS*)call->Buffer;
  uint32_t total = child->HistoryTotal;
  uint32_t oldest = total > KSTRTEST_KEPT_REQUESTS ? total - KSTRTEST_KEPT_REQUESTS : 0;
  uint32_t count = 0;
  if (first >= oldest) {
    for (uint32_t n = first; n < total && count < KSTRTEST_REQUESTS_PER_READ; ++n, ++count)
      out->Records[count] = child->History[n % KSTRTEST_KEPT_REQUESTS];
  }
  out->Total = total;
  out->Count = count;
  call->Answered = sizeof(KSTRTEST_REQUESTS);
  return STATUS_SUCCESS;
}

static NTSTATUS QueryDevice(CALL* call) {
  if (!Sized(call, sizeof(KSTRTEST_DEVICE), sizeof(KSTRTEST_DEVICE_INFO))) return STATUS_INVALID_PARAMETER;
  KSTR_CHILD* child;
  NTSTATUS status = Named(((const KSTRTEST_DEVICE*)call->Buffer)->DeviceId, 0, &child);
  if (!NT_SUCCESS(status)) return status;
  KSTRTEST_DEVICE_INFO* info = (KSTRTEST_DEVICE_INFO*)call->Buffer;
  RtlZeroMemory(info, sizeof(*info));
  info->DeviceId = child->Id;
  info->Kind = child->Kind;
  info->Parent = child->Parent;
  info->Present = child->Started && !child->Unplugged;
  info->VendorId = child->VendorId;
  info->ProductId = child->ProductId;
  info->Collection = child->Collection;
  RtlCopyMemory(info->InstanceId, child->InstanceId, sizeof(info->InstanceId));
  RtlCopyMemory(info->InterfacePath, child->InterfacePath, sizeof(info->InterfacePath));
  call->Answered = sizeof(*info);
  return STATUS_SUCCESS;
}

static NTSTATUS Version(CALL* call) {
  if (call->Buffer == NULL || call->OutLength < sizeof(uint32_t)) return STATUS_INVALID_PARAMETER;
  uint32_t version = KSTRTEST_VERSION;
  RtlCopyMemory(call->Buffer, &version, sizeof(version));
  call->Answered = sizeof(version);
  return STATUS_SUCCESS;
}

/* Requests answered under the bus lock. */
static NTSTATUS Locked(uint32_t code, CALL* call) {
  switch (code) {
    case KSTRTEST_IOCTL_VERSION:
      return Version(call);
    case KSTRTEST_IOCTL_PAIR:
      return Pair(call);
    case KSTRTEST_IOCTL_KEY_REPORT:
      return KeyReport(call);
    case KSTRTEST_IOCTL_STATUS_RECORD:
      return StatusRecord(call);
    case KSTRTEST_IOCTL_GET_RECEIVER:
      return GetReceiver(call);
    case KSTRTEST_IOCTL_SET_RECEIVER:
      return SetReceiver(call);
    case KSTRTEST_IOCTL_GET_KEYBOARD:
      return GetKeyboard(call);
    case KSTRTEST_IOCTL_SET_KEYBOARD:
      return SetKeyboard(call);
    case KSTRTEST_IOCTL_HID_REPORT:
      return HidReport(call);
    case KSTRTEST_IOCTL_SET_FAILURE:
      return SetFailure(call);
    case KSTRTEST_IOCTL_GET_TOTALS:
      return GetTotals(call);
    case KSTRTEST_IOCTL_READ_REQUESTS:
      return ReadRequests(call);
    case KSTRTEST_IOCTL_QUERY_DEVICE:
      return QueryDevice(call);
    case KSTRTEST_IOCTL_WAIT:
      return Wait(call);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

/* Plugging and unplugging create and delete devices and call the system: not under
 * the lock. */
static NTSTATUS Unlocked(uint32_t code, CALL* call, BOOLEAN* pHandled) {
  *pHandled = TRUE;
  if (code == KSTRTEST_IOCTL_PLUG) {
    if (!Sized(call, sizeof(KSTRTEST_PLUG), sizeof(KSTRTEST_PLUGGED))) return STATUS_INVALID_PARAMETER;
    KSTRTEST_PLUG* plug = (KSTRTEST_PLUG*)ExAllocatePoolWithTag(PagedPool, sizeof(KSTRTEST_PLUG), KSTR_POOL_TAG);
    if (plug == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyMemory(plug, call->Buffer, sizeof(*plug));
    KSTRTEST_PLUGGED plugged = {0};
    NTSTATUS status = KstrPlug(plug, &plugged.DeviceId);
    ExFreePool(plug);
    if (!NT_SUCCESS(status)) return status;
    RtlCopyMemory(call->Buffer, &plugged, sizeof(plugged));
    call->Answered = sizeof(plugged);
    return status;
  }
  if (code == KSTRTEST_IOCTL_SET_FAILURE) return SetFailure(call);
  if (code == KSTRTEST_IOCTL_UNPLUG) {
    if (!Sized(call, sizeof(KSTRTEST_UNPLUG), 0)) return STATUS_INVALID_PARAMETER;
    const KSTRTEST_UNPLUG* in = (const KSTRTEST_UNPLUG*)call->Buffer;
    if (in->Surprise > 1) return STATUS_INVALID_PARAMETER;
    return KstrUnplug(in->DeviceId, in->Surprise != 0);
  }
  *pHandled = FALSE;
  return STATUS_SUCCESS;
}

NTSTATUS KstrControlRequest(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  CALL call;
  call.Irp = irp;
  call.Buffer = irp->AssociatedIrp.SystemBuffer;
  call.InLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  call.OutLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  call.Answered = 0;
  KstrDoneInit(&call.Done);
  uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;

  BOOLEAN handled;
  NTSTATUS status = Unlocked(code, &call, &handled);
  if (handled) return KstrComplete(irp, status, NT_SUCCESS(status) ? call.Answered : 0);

  KIRQL irql;
  KstrLock(&irql);
  status = Locked(code, &call);
  if (status != STATUS_PENDING) KstrEnd(irp, status, NT_SUCCESS(status) ? call.Answered : 0, &call.Done);
  KstrCheckWaits(&call.Done);
  KstrUnlock(irql);
  KstrFinish(&call.Done);
  return status;
}
