/* The ids the bus gives its children. The HID class driver names its collection
 * after the last part of the device id, so a HID device's id carries the vendor and
 * product ids; every child's instance id is unique on its own (the bus says so), so
 * the system keeps it as it is and a test host can find the child by it. */
#include "Bus.h"

#define KSTR_BUS_PREFIX L"KSTRBUS\\"
#define KSTR_HID_COMPATIBLE_ID L"KSTRBUS\\KSTRHID"

static void AppendW(PWCHAR buffer, ULONG capacity, const WCHAR* text) {
  ULONG at = 0;
  while (at < capacity - 1 && buffer[at] != 0) ++at;
  while (at < capacity - 1 && *text != 0) buffer[at++] = *text++;
  buffer[at] = 0;
}

static void AppendHex(PWCHAR buffer, ULONG capacity, uint32_t value, int digits) {
  WCHAR text[9];
  if (digits > 8) digits = 8;
  for (int i = digits - 1; i >= 0; --i) {
    uint32_t nibble = value & 0xF;
    text[i] = (WCHAR)(nibble < 10 ? L'0' + nibble : L'A' + nibble - 10);
    value >>= 4;
  }
  text[digits] = 0;
  AppendW(buffer, capacity, text);
}

static void DeviceId(const KSTR_CHILD* child, PWCHAR id, ULONG capacity) {
  id[0] = 0;
  AppendW(id, capacity, KSTR_BUS_PREFIX);
  if (child->Kind == KSTRTEST_KIND_RECEIVER) AppendW(id, capacity, L"RECEIVER&");
  if (child->Kind == KSTRTEST_KIND_KEYBOARD_FILTER) AppendW(id, capacity, L"KEYBOARD&");
  AppendW(id, capacity, L"VID_");
  AppendHex(id, capacity, child->VendorId, 4);
  AppendW(id, capacity, L"&PID_");
  AppendHex(id, capacity, child->ProductId, 4);
  if (child->Kind == KSTRTEST_KIND_HID_COLLECTION) {
    AppendW(id, capacity, L"&MI_");
    AppendHex(id, capacity, child->Collection, 2);
  }
}

static void InstanceId(const KSTR_CHILD* child, PWCHAR id, ULONG capacity) {
  id[0] = 0;
  AppendW(id, capacity, L"K");
  AppendHex(id, capacity, child->Id, 4);
}

/* A multi-string: the strings one after the other, each ended, then one more end. */
static ULONG AppendMulti(PWCHAR buffer, ULONG at, ULONG capacity, const WCHAR* text) {
  while (at < capacity - 2 && *text != 0) buffer[at++] = *text++;
  buffer[at++] = 0;
  buffer[at] = 0;
  return at;
}

NTSTATUS KstrQueryId(KSTR_CHILD* child, BUS_QUERY_ID_TYPE type, PWCHAR* pId) {
  const ULONG capacity = KSTR_MAX_ID_CHARS;
  PWCHAR id = (PWCHAR)ExAllocatePoolWithTag(PagedPool, capacity * sizeof(WCHAR), KSTR_POOL_TAG);
  if (id == NULL) return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(id, capacity * sizeof(WCHAR));
  WCHAR own[KSTR_MAX_ID_CHARS];
  BOOLEAN hid = child->Kind == KSTRTEST_KIND_HID_COLLECTION;
  ULONG at = 0;
  switch (type) {
    case BusQueryDeviceID:
      DeviceId(child, id, capacity);
      break;
    case BusQueryInstanceID:
      InstanceId(child, id, capacity);
      break;
    case BusQueryHardwareIDs:
      DeviceId(child, own, capacity);
      at = AppendMulti(id, at, capacity, own);
      if (hid) AppendMulti(id, at, capacity, KSTR_HID_COMPATIBLE_ID);
      break;
    case BusQueryCompatibleIDs:
      /* Only the HID device has a driver to find; the others run raw. */
      if (hid) AppendMulti(id, at, capacity, KSTR_HID_COMPATIBLE_ID);
      break;
    default:
      ExFreePool(id);
      return STATUS_NOT_SUPPORTED;
  }
  *pId = id;
  return STATUS_SUCCESS;
}

static void Narrow(char* out, ULONG capacity, const WCHAR* text) {
  ULONG at = 0;
  while (at < capacity - 1 && text[at] != 0) {
    out[at] = text[at] < 0x80 ? (char)text[at] : '?';
    ++at;
  }
  out[at] = 0;
}

void KstrNameChild(KSTR_CHILD* child) {
  child->DeviceName[0] = 0;
  AppendW(child->DeviceName, sizeof(child->DeviceName) / sizeof(WCHAR), L"\\Device\\KstrTest");
  AppendHex(child->DeviceName, sizeof(child->DeviceName) / sizeof(WCHAR), child->Id, 4);
  WCHAR id[2 * KSTR_MAX_ID_CHARS];
  DeviceId(child, id, KSTR_MAX_ID_CHARS);
  AppendW(id, 2 * KSTR_MAX_ID_CHARS, L"\\");
  WCHAR instance[16];
  InstanceId(child, instance, 16);
  AppendW(id, 2 * KSTR_MAX_ID_CHARS, instance);
  Narrow(child->InstanceId, sizeof(child->InstanceId), id);
}
