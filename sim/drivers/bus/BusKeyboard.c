/* The USB keyboard filter, answering as the simulated world's filter does: the
 * product id, key notifications on and off, the pending 5-byte key reads (reports
 * queue in order and are dropped while notifications are off), the command block
 * (request 31 answers the F-Lock state) and the vendor request, which sets the
 * F-Lock state to its wIndex. Anything else fails with STATUS_INVALID_PARAMETER. */
#include "Bus.h"
#include "DeviceProtocol.h"

void KstrKeyboardInit(KSTR_CHILD* child) {
  RtlZeroMemory(&child->Keyboard, sizeof(child->Keyboard));
  child->Keyboard.ProductId = child->ProductId;
}

static uint16_t Word(const uint8_t* b, uint32_t at) { return (uint16_t)(b[at] | (b[at + 1] << 8)); }

static void Deliver(PIRP read, const uint8_t* report, KSTR_DONE* done) {
  RtlCopyMemory(read->AssociatedIrp.SystemBuffer, report, KSTRTEST_KEY_REPORT_SIZE);
  KstrEnd(read, STATUS_SUCCESS, KSTRTEST_KEY_REPORT_SIZE, done);
}

static void DeliverQueued(KSTR_CHILD* child, KSTR_DONE* done) {
  KSTRTEST_KEYBOARD_STATE* k = &child->Keyboard;
  while (k->NotificationsOn && k->QueuedReports > 0) {
    PIRP read = KstrTake(&child->KeyReads);
    if (read == NULL) return;
    Deliver(read, child->KeyReports[0], done);
    --k->QueuedReports;
    RtlMoveMemory(child->KeyReports[0], child->KeyReports[1], k->QueuedReports * KSTRTEST_KEY_REPORT_SIZE);
  }
}

BOOLEAN KstrKeyboardSend(KSTR_CHILD* child, const uint8_t* report, KSTR_DONE* done) {
  KSTRTEST_KEYBOARD_STATE* k = &child->Keyboard;
  if (!k->NotificationsOn || KstrSilent(child) || child->Unplugged) {
    ++k->DroppedReports;
    return FALSE;
  }
  if (k->QueuedReports == KSTR_MAX_KEY_REPORTS) {
    ++k->DroppedReports;
    return FALSE;
  }
  RtlCopyMemory(child->KeyReports[k->QueuedReports++], report, KSTRTEST_KEY_REPORT_SIZE);
  DeliverQueued(child, done);
  return TRUE;
}

static NTSTATUS Reject(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  ++child->Totals.Rejected;
  KstrEnd(irp, STATUS_INVALID_PARAMETER, 0, done);
  return STATUS_INVALID_PARAMETER;
}

static NTSTATUS Answer(PIRP irp, ULONG bytes, KSTR_DONE* done) {
  KstrEnd(irp, STATUS_SUCCESS, bytes, done);
  return STATUS_SUCCESS;
}

/* The address in the setup packet belongs to the caller's process. Under Wine the
 * driver runs in a process of its own and cannot read it, so the request is checked
 * and answered and the data is not read. */
static BOOLEAN ValidVendorRequest(const uint8_t* b) {
  uint64_t address = 0;
  RtlCopyMemory(&address, b + KSTR_KBD_VENDOR_ADDRESS_OFFSET, sizeof(address));
  return b[0] == KSTR_KBD_VENDOR_TYPE && b[1] == KSTR_KBD_VENDOR_REQUEST_CODE && Word(b, 2) == KSTR_KBD_VENDOR_VALUE &&
         Word(b, 4) <= 1 && Word(b, 6) == 0 && address != 0;
}

NTSTATUS KstrKeyboardRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t* b = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  KSTRTEST_KEYBOARD_STATE* k = &child->Keyboard;
  if (b == NULL) return Reject(child, irp, done);
  switch (code) {
    case KSTR_KBD_PRODUCT_ID:
      if (in < sizeof(uint32_t) || out < sizeof(uint32_t)) return Reject(child, irp, done);
      RtlCopyMemory(b, &k->ProductId, sizeof(uint32_t));
      return Answer(irp, sizeof(uint32_t), done);
    case KSTR_KBD_NOTIFICATIONS:
      if (in < 1 || b[0] > 1) return Reject(child, irp, done);
      k->NotificationsOn = b[0];
      Answer(irp, out >= 1 ? 1 : 0, done);
      DeliverQueued(child, done);
      return STATUS_SUCCESS;
    case KSTR_KBD_READ:
      if (in == KSTRTEST_KEY_REPORT_SIZE && out >= KSTRTEST_KEY_REPORT_SIZE) {
        KstrHold(&child->KeyReads, irp, done);
        DeliverQueued(child, done);
        return STATUS_PENDING;
      }
      if (in == KSTR_KBD_COMMAND_SIZE && out >= KSTR_KBD_COMMAND_SIZE &&
          Word(b, KSTR_KBD_COMMAND_REQUEST_OFFSET) == KSTR_KBD_REQUEST_GET_FLOCK) {
        b[KSTR_KBD_COMMAND_VALUE_OFFSET] = k->FLock;
        return Answer(irp, KSTR_KBD_COMMAND_SIZE, done);
      }
      return Reject(child, irp, done);
    case KSTR_KBD_VENDOR_REQUEST:
      if (in != KSTR_KBD_VENDOR_REQUEST_SIZE || !ValidVendorRequest(b)) return Reject(child, irp, done);
      k->FLock = (uint8_t)Word(b, 4);
      k->LastVendorIndex = Word(b, 4);
      k->LastVendorData = 0;
      ++k->VendorRequests;
      return Answer(irp, out >= KSTR_KBD_VENDOR_REQUEST_SIZE ? KSTR_KBD_VENDOR_REQUEST_SIZE : 0, done);
    default:
      return Reject(child, irp, done);
  }
}
