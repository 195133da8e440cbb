/* The HID devices' side of the HID class driver's requests, which the minidriver
 * above hands down unchanged: descriptors, attributes, strings and the pending
 * input-report reads that the control channel's reports complete. The requests are
 * METHOD_NEITHER: the answer goes to Irp->UserBuffer, whose length is checked. */
#include "Bus.h"
#include "HidMinidriverCodes.h"

#define KSTR_HID_VERSION 0x0100u

static NTSTATUS Answer(PIRP irp, const void* data, ULONG length, KSTR_DONE* done) {
  ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  if (irp->UserBuffer == NULL || room < length) {
    KstrEnd(irp, STATUS_BUFFER_TOO_SMALL, 0, done);
    return STATUS_BUFFER_TOO_SMALL;
  }
  RtlCopyMemory(irp->UserBuffer, data, length);
  KstrEnd(irp, STATUS_SUCCESS, length, done);
  return STATUS_SUCCESS;
}

static NTSTATUS AnswerString(PIRP irp, KSTR_DONE* done) {
  /* The string id is in the low word of the input pointer's value. */
  ULONG_PTR which = (ULONG_PTR)IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer;
  static const WCHAR kMaker[] = L"Quintel";
  static const WCHAR kProduct[] = L"Kestrel test HID device";
  static const WCHAR kSerial[] = L"0001";
  switch (which & 0xFFFF) {
    case 1:
      return Answer(irp, kMaker, sizeof(kMaker), done);
    case 2:
      return Answer(irp, kProduct, sizeof(kProduct), done);
    case 3:
      return Answer(irp, kSerial, sizeof(kSerial), done);
    default:
      KstrEnd(irp, STATUS_INVALID_PARAMETER, 0, done);
      return STATUS_INVALID_PARAMETER;
  }
}

static void DeliverQueued(KSTR_CHILD* child, KSTR_DONE* done) {
  while (child->QueuedHidReports > 0) {
    PIRP read = KstrTake(&child->HidReads);
    if (read == NULL) return;
    uint32_t length = child->HidReportLengths[0];
    ULONG room = IoGetCurrentIrpStackLocation(read)->Parameters.DeviceIoControl.OutputBufferLength;
    if (read->UserBuffer == NULL || room < length) {
      KstrEnd(read, STATUS_BUFFER_TOO_SMALL, 0, done);
    } else {
      RtlCopyMemory(read->UserBuffer, child->HidReports[0], length);
      KstrEnd(read, STATUS_SUCCESS, length, done);
    }
    --child->QueuedHidReports;
    RtlMoveMemory(child->HidReports[0], child->HidReports[1], child->QueuedHidReports * KSTRTEST_MAX_HID_REPORT);
    RtlMoveMemory(&child->HidReportLengths[0], &child->HidReportLengths[1], child->QueuedHidReports * sizeof(uint32_t));
  }
}

BOOLEAN KstrHidSend(KSTR_CHILD* child, const uint8_t* report, uint32_t length, KSTR_DONE* done) {
  if (KstrSilent(child) || child->Unplugged || child->QueuedHidReports == KSTR_MAX_HID_REPORTS) return FALSE;
  RtlCopyMemory(child->HidReports[child->QueuedHidReports], report, length);
  child->HidReportLengths[child->QueuedHidReports++] = length;
  DeliverQueued(child, done);
  return TRUE;
}

NTSTATUS KstrHidRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  uint32_t code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  switch (code) {
    case KSTR_IOCTL_HID_GET_DEVICE_DESCRIPTOR: {
      KSTR_HID_DESCRIPTOR descriptor;
      RtlZeroMemory(&descriptor, sizeof(descriptor));
      descriptor.bLength = sizeof(descriptor);
      descriptor.bDescriptorType = KSTR_HID_DESCRIPTOR_TYPE;
      descriptor.bcdHID = 0x0111;
      descriptor.bNumDescriptors = 1;
      descriptor.bReportType = KSTR_HID_REPORT_DESCRIPTOR_TYPE;
      descriptor.wReportLength = (uint16_t)child->DescriptorLength;
      return Answer(irp, &descriptor, sizeof(descriptor), done);
    }
    case KSTR_IOCTL_HID_GET_REPORT_DESCRIPTOR:
      return Answer(irp, child->Descriptor, child->DescriptorLength, done);
    case KSTR_IOCTL_HID_GET_DEVICE_ATTRIBUTES: {
      KSTR_HID_DEVICE_ATTRIBUTES attributes;
      RtlZeroMemory(&attributes, sizeof(attributes));
      attributes.Size = sizeof(attributes);
      attributes.VendorID = child->VendorId;
      attributes.ProductID = child->ProductId;
      attributes.VersionNumber = KSTR_HID_VERSION;
      return Answer(irp, &attributes, sizeof(attributes), done);
    }
    case KSTR_IOCTL_HID_GET_STRING:
      return AnswerString(irp, done);
    case KSTR_IOCTL_HID_READ_REPORT:
      if (child->Unplugged) {
        KstrEnd(irp, STATUS_DEVICE_NOT_CONNECTED, 0, done);
        return STATUS_DEVICE_NOT_CONNECTED;
      }
      KstrHold(&child->HidReads, irp, done);
      DeliverQueued(child, done);
      return STATUS_PENDING;
    case KSTR_IOCTL_HID_ACTIVATE_DEVICE:
    case KSTR_IOCTL_HID_DEACTIVATE_DEVICE:
      KstrEnd(irp, STATUS_SUCCESS, 0, done);
      return STATUS_SUCCESS;
    default:
      KstrEnd(irp, STATUS_NOT_SUPPORTED, 0, done);
      return STATUS_NOT_SUPPORTED;
  }
}
