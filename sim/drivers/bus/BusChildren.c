/* The bus's children: plugged and unplugged on the control channel's request,
 * reported to the system in the bus relations, and the plug-and-play requests each
 * child device answers. The child's record outlives its device, so that totals and
 * requests can be read back after an unplug; records go with the bus. */
#include "Bus.h"

/* The module's interface classes (KestrelGuids.h holds them for user mode). */
static const GUID KSTR_GUID_RECEIVER = {0x4C55B846, 0xB486, 0x4563, {0x9E, 0x67, 0x3D, 0xBF, 0xD5, 0xAB, 0x77, 0x84}};
static const GUID KSTR_GUID_KEYBOARD_FILTER = {
    0x78BB0AFC, 0x68EA, 0x4FC2, {0x84, 0x99, 0x9A, 0xE9, 0xD5, 0x4A, 0x3A, 0x0E}};

KSTR_CHILD* KstrFindChild(uint32_t id) {
  for (PLIST_ENTRY e = g_KstrBus.Children.Flink; e != &g_KstrBus.Children; e = e->Flink) {
    KSTR_CHILD* child = CONTAINING_RECORD(e, KSTR_CHILD, Link);
    if (child->Id == id) return child;
  }
  return NULL;
}

static BOOLEAN ValidPlug(const KSTRTEST_PLUG* plug) {
  switch (plug->Kind) {
    case KSTRTEST_KIND_RECEIVER:
    case KSTRTEST_KIND_KEYBOARD_FILTER:
      return TRUE;
    case KSTRTEST_KIND_HID_COLLECTION:
      return plug->DescriptorLength > 0 && plug->DescriptorLength <= KSTRTEST_MAX_DESCRIPTOR &&
             plug->Collection <= 0xFF;
    default:
      return FALSE;
  }
}

NTSTATUS KstrPlug(const KSTRTEST_PLUG* plug, uint32_t* pId) {
  if (!ValidPlug(plug)) return STATUS_INVALID_PARAMETER;
  if (g_KstrBus.Fdo == NULL) return STATUS_DEVICE_NOT_READY;
  KSTR_CHILD* child = (KSTR_CHILD*)ExAllocatePoolWithTag(NonPagedPool, sizeof(KSTR_CHILD), KSTR_POOL_TAG);
  if (child == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(child, sizeof(*child));
  child->Kind = plug->Kind;
  child->Parent = plug->Parent;
  child->VendorId = plug->VendorId;
  child->ProductId = plug->ProductId;
  child->Collection = plug->Collection;
  child->DescriptorLength = plug->DescriptorLength;
  RtlCopyMemory(child->Descriptor, plug->Descriptor, plug->DescriptorLength);
  KstrQueueInit(&child->Unanswered);
  KstrQueueInit(&child->StatusReads);
  KstrQueueInit(&child->KeyReads);
  KstrQueueInit(&child->HidReads);
  KstrReceiverInit(child);
  KstrKeyboardInit(child);

  KIRQL irql;
  KstrLock(&irql);
  child->Id = ++g_KstrBus.NextId;
  KstrUnlock(irql);
  if (child->Id > 0xFFFF) {
    ExFreePool(child);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KstrNameChild(child);

  UNICODE_STRING name;
  RtlInitUnicodeString(&name, child->DeviceName);
  PDEVICE_OBJECT pdo = NULL;
  NTSTATUS status = IoCreateDevice(g_KstrBus.Fdo->DriverObject, sizeof(KSTR_EXTENSION), &name, FILE_DEVICE_UNKNOWN,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &pdo);
  if (!NT_SUCCESS(status)) {
    ExFreePool(child);
    return status;
  }
  KSTR_EXTENSION* ext = (KSTR_EXTENSION*)pdo->DeviceExtension;
  ext->Object = KSTR_OBJECT_CHILD;
  ext->Child = child;
  pdo->Flags |= DO_BUFFERED_IO;
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  child->Pdo = pdo;
  child->Reported = TRUE;

  KstrLock(&irql);
  InsertTailList(&g_KstrBus.Children, &child->Link);
  KstrUnlock(irql);
  *pId = child->Id;
  IoInvalidateDeviceRelations(g_KstrBus.Pdo, BusRelations);
  return STATUS_SUCCESS;
}

void KstrEndChildRequests(KSTR_CHILD* child, NTSTATUS status, KSTR_DONE* done) {
  KstrEndAll(&child->StatusReads, status, done);
  KstrEndAll(&child->KeyReads, status, done);
  KstrEndAll(&child->HidReads, status, done);
  KstrEndAll(&child->Unanswered, status, done);
  child->WaitingRecords = 0;
  child->Listening = FALSE;
  child->Keyboard.QueuedReports = 0;
  child->QueuedHidReports = 0;
}

/* The interface goes off before the device is gone: the removal reaches the
 * registered windows while the device still answers. */
static void InterfaceOff(KSTR_CHILD* child) {
  KIRQL irql;
  KstrLock(&irql);
  BOOLEAN on = child->InterfaceOn;
  child->InterfaceOn = FALSE;
  KstrUnlock(irql);
  if (!on) return;
  IoSetDeviceInterfaceState(&child->Interface, FALSE);
  KstrDeletePaths(child);
}

/* The system carries no orderly removal from a bus: a child that leaves the bus
 * relations gets a surprise removal and then the removal. An orderly unplug turns
 * the interface off first and lets the pending requests stand until the system
 * removes the device; a surprise unplug ends them at once. */
NTSTATUS KstrUnplug(uint32_t id, BOOLEAN surprise) {
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  KSTR_CHILD* child = KstrFindChild(id);
  if (child == NULL || child->Unplugged) {
    KstrUnlock(irql);
    return child == NULL ? STATUS_NOT_FOUND : STATUS_DEVICE_NOT_CONNECTED;
  }
  child->Unplugged = TRUE;
  child->Reported = FALSE;
  if (surprise) {
    child->Started = FALSE;
    KstrEndChildRequests(child, STATUS_CANCELLED, &done);
  }
  /* The HID class driver waits for its read thread when the device goes, and that
   * thread waits for its read: it ends now, and the next one fails at once. */
  KstrEndAll(&child->HidReads, STATUS_DEVICE_NOT_CONNECTED, &done);
  KstrUnlock(irql);
  KstrFinish(&done);
  if (!surprise) InterfaceOff(child);
  IoInvalidateDeviceRelations(g_KstrBus.Pdo, BusRelations);
  return STATUS_SUCCESS;
}

PDEVICE_RELATIONS KstrBusRelations(void) {
  KIRQL irql;
  KstrLock(&irql);
  ULONG count = 0;
  for (PLIST_ENTRY e = g_KstrBus.Children.Flink; e != &g_KstrBus.Children; e = e->Flink) {
    KSTR_CHILD* child = CONTAINING_RECORD(e, KSTR_CHILD, Link);
    if (child->Reported && child->Pdo != NULL) ++count;
  }
  ULONG size = sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT);
  PDEVICE_RELATIONS relations = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, size, KSTR_POOL_TAG);
  if (relations != NULL) {
    relations->Count = 0;
    for (PLIST_ENTRY e = g_KstrBus.Children.Flink; e != &g_KstrBus.Children; e = e->Flink) {
      KSTR_CHILD* child = CONTAINING_RECORD(e, KSTR_CHILD, Link);
      if (!child->Reported || child->Pdo == NULL) continue;
      ObReferenceObject(child->Pdo);
      relations->Objects[relations->Count++] = child->Pdo;
    }
  }
  KstrUnlock(irql);
  return relations;
}

static void Narrow(char* out, ULONG capacity, const UNICODE_STRING* text, ULONG skip, const char* prefix) {
  ULONG at = 0;
  while (*prefix != 0 && at < capacity - 1) out[at++] = *prefix++;
  for (ULONG i = skip; i < text->Length / sizeof(WCHAR) && at < capacity - 1; ++i)
    out[at++] = text->Buffer[i] < 0x80 ? (char)text->Buffer[i] : '?';
  out[at] = 0;
}

static NTSTATUS Start(KSTR_CHILD* child) {
  const GUID* guid = NULL;
  if (child->Kind == KSTRTEST_KIND_RECEIVER) guid = &KSTR_GUID_RECEIVER;
  if (child->Kind == KSTRTEST_KIND_KEYBOARD_FILTER) guid = &KSTR_GUID_KEYBOARD_FILTER;
  if (guid != NULL && child->Interface.Buffer == NULL) {
    NTSTATUS status = IoRegisterDeviceInterface(child->Pdo, guid, NULL, &child->Interface);
    if (!NT_SUCCESS(status)) return status;
    /* "\??\" and "\\?\" are as long: the user-mode path differs only there. */
    Narrow(child->InterfacePath, sizeof(child->InterfacePath), &child->Interface, 4, "\\\\?\\");
  }
  if (guid != NULL) {
    /* The arrival reaches the module at once, and it opens the filter's name then:
     * that name stands before the interface is switched on. */
    NTSTATUS status = child->Kind == KSTRTEST_KIND_KEYBOARD_FILTER ? KstrMakePaths(child) : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&child->Interface, TRUE);
    child->InterfaceOn = NT_SUCCESS(status);
    if (NT_SUCCESS(status)) status = KstrMakePaths(child);
    if (!NT_SUCCESS(status)) return status;
  }
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  child->Started = TRUE;
  child->Totals.Started = 1;
  KstrCheckWaits(&done);
  KstrUnlock(irql);
  KstrFinish(&done);
  return STATUS_SUCCESS;
}

static void Stop(KSTR_CHILD* child) {
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  child->Started = FALSE;
  KstrEndChildRequests(child, STATUS_CANCELLED, &done);
  KstrUnlock(irql);
  KstrFinish(&done);
  InterfaceOff(child);
}

static void Remove(KSTR_CHILD* child) {
  Stop(child);
  if (child->Reported) return; /* still on the bus: the device stays for the next start */
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  PDEVICE_OBJECT pdo = child->Pdo;
  child->Pdo = NULL;
  child->Gone = TRUE;
  KstrCheckWaits(&done);
  KstrUnlock(irql);
  KstrFinish(&done);
  if (child->Interface.Buffer != NULL) RtlFreeUnicodeString(&child->Interface);
  RtlZeroMemory(&child->Interface, sizeof(child->Interface));
  if (pdo != NULL) IoDeleteDevice(pdo);
}

static NTSTATUS Relations(KSTR_CHILD* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.QueryDeviceRelations.Type != TargetDeviceRelation) return irp->IoStatus.Status;
  PDEVICE_RELATIONS relations =
      (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), KSTR_POOL_TAG);
  if (relations == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  ObReferenceObject(child->Pdo);
  relations->Count = 1;
  relations->Objects[0] = child->Pdo;
  irp->IoStatus.Information = (ULONG_PTR)relations;
  return STATUS_SUCCESS;
}

NTSTATUS KstrChildPnp(KSTR_CHILD* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      status = Start(child);
      break;
    case IRP_MN_QUERY_ID: {
      PWCHAR id = NULL;
      status = KstrQueryId(child, stack->Parameters.QueryId.IdType, &id);
      if (NT_SUCCESS(status))
        irp->IoStatus.Information = (ULONG_PTR)id;
      else
        status = irp->IoStatus.Status;
      break;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      caps->RawDeviceOK = child->Kind != KSTRTEST_KIND_HID_COLLECTION;
      caps->UniqueID = TRUE;
      caps->Removable = TRUE;
      caps->SurpriseRemovalOK = TRUE;
      caps->SilentInstall = TRUE;
      status = STATUS_SUCCESS;
      break;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      status = Relations(child, irp);
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
      Stop(child);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      Remove(child);
      status = STATUS_SUCCESS;
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}
