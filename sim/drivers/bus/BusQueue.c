/* Held requests and their cancellation. A held request has its cancel routine set;
 * whoever clears the routine first (the taker, or the system's cancel) owns it, so
 * a request is completed exactly once. */
#include "Bus.h"

KSTR_BUS g_KstrBus;

void KstrLock(KIRQL* irql) { KeAcquireSpinLock(&g_KstrBus.Lock, irql); }
void KstrUnlock(KIRQL irql) { KeReleaseSpinLock(&g_KstrBus.Lock, irql); }

void KstrQueueInit(KSTR_QUEUE* queue) {
  InitializeListHead(&queue->Irps);
  queue->Count = 0;
}

void KstrDoneInit(KSTR_DONE* done) { InitializeListHead(&done->Irps); }

void KstrEnd(PIRP irp, NTSTATUS status, ULONG_PTR information, KSTR_DONE* done) {
  KstrRecordEnd(irp, status);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  InsertTailList(&done->Irps, &irp->Tail.Overlay.ListEntry);
}

/* The queue a held request is on, kept beside it for the cancel routine. */
#define KSTR_QUEUE_OF(irp) ((irp)->Tail.Overlay.DriverContext[0])

static VOID NTAPI CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL irql;
  KstrLock(&irql);
  KSTR_QUEUE* queue = (KSTR_QUEUE*)KSTR_QUEUE_OF(irp);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  if (queue != NULL && queue->Count > 0) --queue->Count;
  KSTR_DONE done;
  KstrDoneInit(&done);
  KstrEnd(irp, STATUS_CANCELLED, 0, &done);
  KstrCheckWaits(&done);
  KstrUnlock(irql);
  KstrFinish(&done);
}

BOOLEAN KstrHold(KSTR_QUEUE* queue, PIRP irp, KSTR_DONE* done) {
  KSTR_QUEUE_OF(irp) = queue;
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelHeld);
  if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
    KstrEnd(irp, STATUS_CANCELLED, 0, done);
    return FALSE;
  }
  InsertTailList(&queue->Irps, &irp->Tail.Overlay.ListEntry);
  ++queue->Count;
  return TRUE;
}

/* A request whose cancel routine is already running stays on the queue: the routine
 * takes it off under the lock once the taker lets go. */
PIRP KstrPeek(KSTR_QUEUE* queue) {
  for (PLIST_ENTRY entry = queue->Irps.Flink; entry != &queue->Irps; entry = entry->Flink) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (!irp->Cancel) return irp;
  }
  return NULL;
}

PIRP KstrTake(KSTR_QUEUE* queue) {
  for (PLIST_ENTRY entry = queue->Irps.Flink; entry != &queue->Irps; entry = entry->Flink) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, NULL) == NULL) continue;
    RemoveEntryList(entry);
    --queue->Count;
    return irp;
  }
  return NULL;
}

void KstrEndAll(KSTR_QUEUE* queue, NTSTATUS status, KSTR_DONE* done) {
  PIRP irp;
  while ((irp = KstrTake(queue)) != NULL) KstrEnd(irp, status, 0, done);
}

void KstrEndFileRequests(KSTR_QUEUE* queue, PFILE_OBJECT file, KSTR_DONE* done) {
  PLIST_ENTRY entry = queue->Irps.Flink;
  while (entry != &queue->Irps) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    entry = entry->Flink;
    if (IoGetCurrentIrpStackLocation(irp)->FileObject != file) continue;
    if (IoSetCancelRoutine(irp, NULL) == NULL) continue;
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    --queue->Count;
    KstrEnd(irp, STATUS_CANCELLED, 0, done);
  }
}

void KstrFinish(KSTR_DONE* done) {
  while (!IsListEmpty(&done->Irps)) {
    PLIST_ENTRY entry = RemoveHeadList(&done->Irps);
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

NTSTATUS KstrComplete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  KIRQL irql;
  KstrLock(&irql);
  KstrRecordEnd(irp, status);
  KstrUnlock(irql);
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
