// The USB keyboard filter driver's interface: where it is reached, its control codes
// (device type 0x22, buffered, any access; input and answer in the same buffer) and
// the key report it hands on. Binding sizes are checked below.
#pragma once
#include <cstddef>

#include "KestrelPlatform.h"

// "\\.\QUSBKBD" followed by the interface path without its first seven characters.
#define KBDFLT_PATH_PREFIX "\\\\.\\QUSBKBD"
#define KBDFLT_INTERFACE_PATH_SKIP 7u

#define KBDFLT_IOCTL_NOTIFICATIONS 0x222404u  // 1 byte: 1 starts key notifications, 0 stops them
#define KBDFLT_IOCTL_READ 0x222408u           // 5 bytes: one key report; 24 bytes: a command block
#define KBDFLT_IOCTL_PRODUCT_ID 0x22240Cu     // 4 bytes: the keyboard's USB product id
#define KBDFLT_IOCTL_VENDOR_REQUEST 0x222414u  // 16 bytes: a USB vendor request

// One key report: Length (5 when sent), Id, three data bytes.
typedef struct tKeyReport {
  BYTE Length;
  BYTE Id;
  BYTE Data[3];
} tKeyReport;

#define KBDFLT_KEY_REPORT_SIZE 5u

static_assert(sizeof(tKeyReport) == KBDFLT_KEY_REPORT_SIZE);
static_assert(offsetof(tKeyReport, Id) == 1);
static_assert(offsetof(tKeyReport, Data) == 2);
