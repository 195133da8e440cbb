/* The HID class driver's registration of a minidriver and the extension it gives
 * each device, as the platform documents them (hidport.h); the cross compiler's
 * driver headers lack them. */
#ifndef KSTR_HID_REGISTRATION_H
#define KSTR_HID_REGISTRATION_H

#include <ddk/wdm.h>

typedef struct KSTR_HID_MINIDRIVER_REGISTRATION {
  ULONG Revision;
  PDRIVER_OBJECT DriverObject;
  PUNICODE_STRING RegistryPath;
  ULONG DeviceExtensionSize;
  BOOLEAN DevicesArePolled;
  UCHAR Reserved[3];
} KSTR_HID_MINIDRIVER_REGISTRATION;
_Static_assert(offsetof(KSTR_HID_MINIDRIVER_REGISTRATION, DriverObject) == 8, "layout");
_Static_assert(offsetof(KSTR_HID_MINIDRIVER_REGISTRATION, DeviceExtensionSize) == 24, "layout");
_Static_assert(offsetof(KSTR_HID_MINIDRIVER_REGISTRATION, DevicesArePolled) == 28, "layout");

/* What the HID class driver keeps at the start of each device's extension. */
typedef struct KSTR_HID_DEVICE_EXTENSION {
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;
  PVOID MiniDeviceExtension;
} KSTR_HID_DEVICE_EXTENSION;
_Static_assert(offsetof(KSTR_HID_DEVICE_EXTENSION, NextDeviceObject) == 8, "layout");

NTSTATUS NTAPI HidRegisterMinidriver(KSTR_HID_MINIDRIVER_REGISTRATION* registration);

#endif /* KSTR_HID_REGISTRATION_H */
