/* What each child received (totals and the last requests) and the failure switches
 * that the control channel turns on. */
#include "Bus.h"

/* A recorded request keeps its child and its record's number beside it. */
#define KSTR_CHILD_OF(irp) ((irp)->Tail.Overlay.DriverContext[2])
#define KSTR_RECORD_OF(irp) ((irp)->Tail.Overlay.DriverContext[3])

void KstrRecordRequest(KSTR_CHILD* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t number = child->HistoryTotal++;
  KSTRTEST_REQUEST_RECORD* record = &child->History[number % KSTRTEST_KEPT_REQUESTS];
  RtlZeroMemory(record, sizeof(*record));
  record->Code = stack->Parameters.DeviceIoControl.IoControlCode;
  record->Status = STATUS_PENDING;
  record->InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  record->OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  /* Only buffered requests carry their input in the system buffer. */
  if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL && irp->AssociatedIrp.SystemBuffer != NULL) {
    ULONG take = record->InputLength < KSTRTEST_REQUEST_BYTES ? record->InputLength : KSTRTEST_REQUEST_BYTES;
    RtlCopyMemory(record->Input, irp->AssociatedIrp.SystemBuffer, take);
  }
  ++child->Totals.Requests;
  KSTR_CHILD_OF(irp) = child;
  KSTR_RECORD_OF(irp) = (PVOID)(ULONG_PTR)(number + 1);
}

void KstrRecordEnd(PIRP irp, NTSTATUS status) {
  KSTR_CHILD* child = (KSTR_CHILD*)KSTR_CHILD_OF(irp);
  uint32_t number = (uint32_t)(ULONG_PTR)KSTR_RECORD_OF(irp);
  if (child == NULL || number == 0) return;
  KSTR_CHILD_OF(irp) = NULL;
  KSTR_RECORD_OF(irp) = NULL;
  if (status == STATUS_CANCELLED) ++child->Totals.Cancelled;
  --number;
  if (child->HistoryTotal - number > KSTRTEST_KEPT_REQUESTS) return;
  child->History[number % KSTRTEST_KEPT_REQUESTS].Status = status;
}

static BOOLEAN Applies(KSTR_CHILD* child, uint32_t mode, uint32_t code) {
  const KSTRTEST_FAILURE* failure = &child->Failure;
  if (failure->Mode != mode) return FALSE;
  return failure->Code == 0 || failure->Code == code;
}

/* A switch limited to a number of requests wears off after the last one. */
static void Use(KSTR_CHILD* child) {
  if (child->Failure.Count == 0) return;
  if (--child->Failure.Count == 0) child->Failure.Mode = KSTRTEST_FAIL_NONE;
}

BOOLEAN KstrApplyFailure(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  uint32_t code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  if (Applies(child, KSTRTEST_FAIL_REQUEST, code)) {
    Use(child);
    ++child->Totals.Failed;
    KstrEnd(irp, (NTSTATUS)child->Failure.Status, 0, done);
    return TRUE;
  }
  if (Applies(child, KSTRTEST_FAIL_NO_ANSWER, code)) {
    Use(child);
    ++child->Totals.Failed;
    KstrHold(&child->Unanswered, irp, done);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN KstrSilent(KSTR_CHILD* child) { return child->Failure.Mode == KSTRTEST_FAIL_SILENT; }

void KstrCountPending(KSTR_CHILD* child, KSTRTEST_TOTALS* totals) {
  *totals = child->Totals;
  totals->StatusReadsPending = child->StatusReads.Count;
  totals->WaitingRecords = child->WaitingRecords;
  totals->KeyReadsPending = child->KeyReads.Count;
  totals->QueuedReports = child->Keyboard.QueuedReports;
  totals->HidReadsPending = child->HidReads.Count;
  totals->Pending = child->StatusReads.Count + child->KeyReads.Count + child->HidReads.Count + child->Unanswered.Count;
  totals->Started = child->Started ? 1u : 0u;
}
