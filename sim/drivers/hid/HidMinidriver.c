/* The HID minidriver of the test bus's HID devices. The bus's device object below
 * answers every request of the HID class driver (descriptors, attributes, the
 * pending input-report reads), so this driver only registers with the HID class
 * driver and hands each request down. */
#include <ddk/wdm.h>

#include "HidRegistration.h"

static PDEVICE_OBJECT LowerDevice(PDEVICE_OBJECT device) {
  return ((KSTR_HID_DEVICE_EXTENSION*)device->DeviceExtension)->NextDeviceObject;
}

static NTSTATUS NTAPI PassDown(PDEVICE_OBJECT device, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(LowerDevice(device), irp);
}

static NTSTATUS NTAPI PassPowerDown(PDEVICE_OBJECT device, PIRP irp) {
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(LowerDevice(device), irp);
}

/* The HID class driver made the device and attaches it; nothing of ours to keep. */
static NTSTATUS NTAPI AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT device) {
  (void)driver;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) { (void)driver; }

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = PassDown;
  driver->MajorFunction[IRP_MJ_PNP] = PassDown;
  driver->MajorFunction[IRP_MJ_POWER] = PassPowerDown;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = PassDown;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;

  KSTR_HID_MINIDRIVER_REGISTRATION registration;
  RtlZeroMemory(&registration, sizeof(registration));
  registration.Revision = 1;
  registration.DriverObject = driver;
  registration.RegistryPath = registryPath;
  registration.DeviceExtensionSize = 0;
  registration.DevicesArePolled = FALSE;
  return HidRegisterMinidriver(&registration);
}
