/* The requests a HID minidriver answers for the system's HID class driver, as the
 * platform documents them (hidport.h), which the cross compiler's driver headers do
 * not carry (its hidclass.h holds placeholders for these codes). Device type
 * FILE_DEVICE_KEYBOARD, METHOD_NEITHER: the answer goes to Irp->UserBuffer. */
#ifndef KSTR_HID_MINIDRIVER_CODES_H
#define KSTR_HID_MINIDRIVER_CODES_H

#include <stddef.h>
#include <stdint.h>

#include "TestDriverControl.h"

#define KSTR_HID_CTL_CODE(id) ((0x0Bu << 16) | ((id) << 2) | 3u)
#define KSTR_IOCTL_HID_GET_DEVICE_DESCRIPTOR KSTR_HID_CTL_CODE(0u)
#define KSTR_IOCTL_HID_GET_REPORT_DESCRIPTOR KSTR_HID_CTL_CODE(1u)
#define KSTR_IOCTL_HID_READ_REPORT KSTR_HID_CTL_CODE(2u)
#define KSTR_IOCTL_HID_WRITE_REPORT KSTR_HID_CTL_CODE(3u)
#define KSTR_IOCTL_HID_GET_STRING KSTR_HID_CTL_CODE(4u)
#define KSTR_IOCTL_HID_ACTIVATE_DEVICE KSTR_HID_CTL_CODE(7u)
#define KSTR_IOCTL_HID_DEACTIVATE_DEVICE KSTR_HID_CTL_CODE(8u)
#define KSTR_IOCTL_HID_GET_DEVICE_ATTRIBUTES KSTR_HID_CTL_CODE(9u)
#define KSTR_IOCTL_HID_SEND_IDLE_NOTIFICATION KSTR_HID_CTL_CODE(10u)
KSTRTEST_STATIC_ASSERT(KSTR_IOCTL_HID_GET_DEVICE_DESCRIPTOR == 0xB0003u);
KSTRTEST_STATIC_ASSERT(KSTR_IOCTL_HID_READ_REPORT == 0xB000Bu);
KSTRTEST_STATIC_ASSERT(KSTR_IOCTL_HID_GET_DEVICE_ATTRIBUTES == 0xB0027u);

#define KSTR_HID_REVISION 1u
#define KSTR_HID_DESCRIPTOR_TYPE 0x21u
#define KSTR_HID_REPORT_DESCRIPTOR_TYPE 0x22u

/* The HID descriptor of a device with one report descriptor (a packed USB record). */
#pragma pack(push, 1)
typedef struct KSTR_HID_DESCRIPTOR {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint16_t bcdHID;
  uint8_t bCountry;
  uint8_t bNumDescriptors;
  uint8_t bReportType;
  uint16_t wReportLength;
} KSTR_HID_DESCRIPTOR;
#pragma pack(pop)
KSTRTEST_STATIC_ASSERT(offsetof(KSTR_HID_DESCRIPTOR, bReportType) == 6);
KSTRTEST_STATIC_ASSERT(offsetof(KSTR_HID_DESCRIPTOR, wReportLength) == 7);
KSTRTEST_STATIC_ASSERT(sizeof(KSTR_HID_DESCRIPTOR) == 9);

typedef struct KSTR_HID_DEVICE_ATTRIBUTES {
  uint32_t Size;
  uint16_t VendorID;
  uint16_t ProductID;
  uint16_t VersionNumber;
  uint16_t Reserved[11];
} KSTR_HID_DEVICE_ATTRIBUTES;
KSTRTEST_STATIC_ASSERT(offsetof(KSTR_HID_DEVICE_ATTRIBUTES, VersionNumber) == 8);
KSTRTEST_STATIC_ASSERT(sizeof(KSTR_HID_DEVICE_ATTRIBUTES) == 32);

#endif /* KSTR_HID_MINIDRIVER_CODES_H */
