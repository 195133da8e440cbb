/* The bus driver's entry, its function device on the root-enumerated devnode and
 * the routing of every request to the bus, the control device or a child. */
#include "Bus.h"

static NTSTATUS PassDown(PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(g_KstrBus.LowerDevice, irp);
}

static NTSTATUS MakeControlDevice(PDRIVER_OBJECT driver) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, KSTRTEST_CONTROL_DEVICE_NAME);
  PDEVICE_OBJECT control = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(KSTR_EXTENSION), &name, FILE_DEVICE_UNKNOWN, FILE_DEVICE_SECURE_OPEN,
                                   FALSE, &control);
  if (!NT_SUCCESS(status)) return status;
  ((KSTR_EXTENSION*)control->DeviceExtension)->Object = KSTR_OBJECT_CONTROL;
  control->Flags |= DO_BUFFERED_IO;
  control->Flags &= ~DO_DEVICE_INITIALIZING;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, KSTRTEST_CONTROL_LINK_NAME);
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(control);
    return status;
  }
  g_KstrBus.Control = control;
  g_KstrBus.ControlLinkMade = TRUE;
  return STATUS_SUCCESS;
}

static void DeleteControlDevice(void) {
  if (g_KstrBus.ControlLinkMade) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, KSTRTEST_CONTROL_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    g_KstrBus.ControlLinkMade = FALSE;
  }
  if (g_KstrBus.Control != NULL) IoDeleteDevice(g_KstrBus.Control);
  g_KstrBus.Control = NULL;
}

/* One bus: a second root device of ours is refused. */
static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  if (g_KstrBus.Fdo != NULL) return STATUS_DEVICE_ALREADY_ATTACHED;
  PDEVICE_OBJECT fdo = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(KSTR_EXTENSION), NULL, FILE_DEVICE_BUS_EXTENDER,
                                   FILE_DEVICE_SECURE_OPEN, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  ((KSTR_EXTENSION*)fdo->DeviceExtension)->Object = KSTR_OBJECT_FDO;
  status = MakeControlDevice(driver);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(fdo);
    return status;
  }
  g_KstrBus.LowerDevice = IoAttachDeviceToDeviceStack(fdo, pdo);
  if (g_KstrBus.LowerDevice == NULL) {
    DeleteControlDevice();
    IoDeleteDevice(fdo);
    return STATUS_NO_SUCH_DEVICE;
  }
  g_KstrBus.Pdo = pdo;
  g_KstrBus.Fdo = fdo;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

/* The bus goes: what is still on it goes with it. */
static void RemoveBus(void) {
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  KstrEndAll(&g_KstrBus.Waits, STATUS_CANCELLED, &done);
  for (PLIST_ENTRY e = g_KstrBus.Children.Flink; e != &g_KstrBus.Children; e = e->Flink)
    KstrEndChildRequests(CONTAINING_RECORD(e, KSTR_CHILD, Link), STATUS_CANCELLED, &done);
  KstrUnlock(irql);
  KstrFinish(&done);
  DeleteControlDevice();
  while (!IsListEmpty(&g_KstrBus.Children)) {
    KSTR_CHILD* child = CONTAINING_RECORD(RemoveHeadList(&g_KstrBus.Children), KSTR_CHILD, Link);
    if (child->Pdo != NULL) IoDeleteDevice(child->Pdo);
    KstrDeletePaths(child);
    if (child->Interface.Buffer != NULL) RtlFreeUnicodeString(&child->Interface);
    ExFreePool(child);
  }
}

static NTSTATUS BusPnp(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
      if (stack->Parameters.QueryDeviceRelations.Type != BusRelations) return PassDown(irp);
      PDEVICE_RELATIONS relations = KstrBusRelations();
      if (relations == NULL) return KstrComplete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
      irp->IoStatus.Information = (ULONG_PTR)relations;
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(irp);
    }
    case IRP_MN_REMOVE_DEVICE: {
      RemoveBus();
      irp->IoStatus.Status = STATUS_SUCCESS;
      NTSTATUS status = PassDown(irp);
      PDEVICE_OBJECT fdo = g_KstrBus.Fdo;
      IoDetachDevice(g_KstrBus.LowerDevice);
      g_KstrBus.Fdo = NULL;
      g_KstrBus.LowerDevice = NULL;
      g_KstrBus.Pdo = NULL;
      IoDeleteDevice(fdo);
      return status;
    }
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(irp);
    default:
      return PassDown(irp);
  }
}

static KSTR_CHILD* ChildOf(PDEVICE_OBJECT device) {
  KSTR_EXTENSION* ext = (KSTR_EXTENSION*)device->DeviceExtension;
  return ext->Object == KSTR_OBJECT_CHILD ? ext->Child : NULL;
}

static KSTR_OBJECT ObjectOf(PDEVICE_OBJECT device) { return ((KSTR_EXTENSION*)device->DeviceExtension)->Object; }

static NTSTATUS NTAPI DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  KSTR_CHILD* child = ChildOf(device);
  if (child != NULL) return KstrChildPnp(child, irp);
  if (ObjectOf(device) == KSTR_OBJECT_FDO) return BusPnp(irp);
  return KstrComplete(irp, STATUS_NOT_SUPPORTED, 0);
}

static NTSTATUS NTAPI DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  if (ObjectOf(device) == KSTR_OBJECT_FDO) {
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(g_KstrBus.LowerDevice, irp);
  }
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI DispatchSystemControl(PDEVICE_OBJECT device, PIRP irp) {
  if (ObjectOf(device) == KSTR_OBJECT_FDO) return PassDown(irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  KSTR_CHILD* child = ChildOf(device);
  if (child == NULL) return KstrComplete(irp, STATUS_SUCCESS, 0);
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  KstrLock(&irql);
  /* Wine opens the file without waiting for this answer (BusPaths.c). */
  if (!child->Started)
    status = STATUS_NO_SUCH_DEVICE;
  else
    ++child->Totals.Opens;
  KstrUnlock(irql);
  return KstrComplete(irp, status, 0);
}

/* The file's held requests end when its handle goes: at cleanup, and again at close
 * for a system that sends only the close. */
static void EndFileRequests(PDEVICE_OBJECT device, PFILE_OBJECT file, BOOLEAN closing) {
  KSTR_CHILD* child = ChildOf(device);
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  if (child != NULL) {
    KstrEndFileRequests(&child->StatusReads, file, &done);
    KstrEndFileRequests(&child->KeyReads, file, &done);
    KstrEndFileRequests(&child->Unanswered, file, &done);
    if (closing) ++child->Totals.Closes;
  } else if (ObjectOf(device) == KSTR_OBJECT_CONTROL) {
    KstrEndFileRequests(&g_KstrBus.Waits, file, &done);
  }
  KstrCheckWaits(&done);
  KstrUnlock(irql);
  KstrFinish(&done);
}

static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
  EndFileRequests(device, IoGetCurrentIrpStackLocation(irp)->FileObject, FALSE);
  return KstrComplete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  EndFileRequests(device, IoGetCurrentIrpStackLocation(irp)->FileObject, TRUE);
  return KstrComplete(irp, STATUS_SUCCESS, 0);
}

/* A child's request: recorded, then the failure switches, then its driver. It is
 * pending for the caller only if it was held. */
static NTSTATUS ChildRequest(KSTR_CHILD* child, PIRP irp, BOOLEAN internal) {
  KSTR_DONE done;
  KstrDoneInit(&done);
  KIRQL irql;
  KstrLock(&irql);
  KstrRecordRequest(child, irp);
  BOOLEAN hid = child->Kind == KSTRTEST_KIND_HID_COLLECTION;
  if (internal != hid) {
    KstrEnd(irp, STATUS_INVALID_DEVICE_REQUEST, 0, &done);
  } else if (hid) {
    KstrHidRequest(child, irp, &done);
  } else if (!child->Started) {
    KstrEnd(irp, STATUS_DEVICE_NOT_CONNECTED, 0, &done);
  } else if (!KstrApplyFailure(child, irp, &done)) {
    if (child->Kind == KSTRTEST_KIND_RECEIVER)
      KstrReceiverRequest(child, irp, &done);
    else
      KstrKeyboardRequest(child, irp, &done);
  }
  BOOLEAN pending = (IoGetCurrentIrpStackLocation(irp)->Control & SL_PENDING_RETURNED) != 0;
  NTSTATUS status = pending ? STATUS_PENDING : irp->IoStatus.Status;
  KstrCheckWaits(&done);
  KstrUnlock(irql);
  KstrFinish(&done);
  return status;
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp, BOOLEAN internal) {
  irp->Tail.Overlay.DriverContext[2] = NULL;
  irp->Tail.Overlay.DriverContext[3] = NULL;
  KSTR_CHILD* child = ChildOf(device);
  if (child != NULL) return ChildRequest(child, irp, internal);
  if (!internal && ObjectOf(device) == KSTR_OBJECT_CONTROL) return KstrControlRequest(irp);
  if (internal && ObjectOf(device) == KSTR_OBJECT_FDO) return PassDown(irp);
  return KstrComplete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS NTAPI DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  return DispatchControl(device, irp, FALSE);
}

static NTSTATUS NTAPI DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  return DispatchControl(device, irp, TRUE);
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  (void)registryPath;
  KeInitializeSpinLock(&g_KstrBus.Lock);
  InitializeListHead(&g_KstrBus.Children);
  KstrQueueInit(&g_KstrBus.Waits);
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
  driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
  driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}
