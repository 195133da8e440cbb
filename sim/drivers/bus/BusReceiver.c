/* The receiver driver: one table of the requests it answers on the 24-byte block,
 * and the pending status reads that its status records complete. It answers as the
 * simulated world's receiver does: a request on a code that does not carry it, an
 * unknown request, a length other than the one it takes, a device index it may not
 * carry or a buffer shorter than the block fails with STATUS_INVALID_PARAMETER. */
#include "Bus.h"
#include "DeviceProtocol.h"

#define ANY_LENGTH 0u

typedef enum INDEX { INDEX_ANY, INDEX_PAIRED, INDEX_ZERO } INDEX;

typedef void (*ANSWER)(KSTRTEST_RECEIVER_STATE* state, uint8_t* data);

typedef struct RULE {
  uint16_t Request;
  uint32_t Code;
  uint16_t Length;
  INDEX Index;
  ANSWER Answer;
} RULE;

static void PutWord(uint8_t* data, uint16_t value) {
  data[0] = (uint8_t)value;
  data[1] = (uint8_t)(value >> 8);
}

static void GetVidPid(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) {
  PutWord(d, s->VendorId);
  PutWord(d + 2, s->ProductId);
}
static void GetDeviceId(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { d[0] = s->DeviceIndex; }
static void GetSubDeviceId(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { PutWord(d, s->SubDeviceId); }
static void GetBattery(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { d[0] = s->Battery; }
static void GetChannel(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { d[0] = s->Channel; }
static void SetChannel(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { s->Channel = d[0]; }
static void GetSecured(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) {
  d[0] = s->Secured;
  d[1] = s->SecuredValid;
}
static void GetCryptoKey(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) {
  RtlCopyMemory(d, s->CryptoKey, KSTRTEST_CRYPTO_KEY_SIZE);
}
static void SetLock(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { s->LockState = d[0] ? 1 : 0; }
static void SetFLock(KSTRTEST_RECEIVER_STATE* s, uint8_t* d) { s->FLock = d[0]; }

static const RULE kRules[] = {
    {KSTR_RCV_GET_VID_PID, KSTR_RCV_QUERY_RECEIVER, ANY_LENGTH, INDEX_ANY, GetVidPid},
    {KSTR_RCV_GET_DEVICE_ID, KSTR_RCV_QUERY_DEVICE, ANY_LENGTH, INDEX_ANY, GetDeviceId},
    {KSTR_RCV_GET_SUB_DEVICE_ID, KSTR_RCV_QUERY_DEVICE, ANY_LENGTH, INDEX_PAIRED, GetSubDeviceId},
    {KSTR_RCV_GET_BATTERY, KSTR_RCV_QUERY_DEVICE, KSTR_RCV_LENGTH_SHORT, INDEX_PAIRED, GetBattery},
    {KSTR_RCV_GET_CHANNEL, KSTR_RCV_QUERY_DEVICE, KSTR_RCV_LENGTH_SHORT, INDEX_PAIRED, GetChannel},
    {KSTR_RCV_SET_CHANNEL, KSTR_RCV_SET_RECEIVER, KSTR_RCV_LENGTH_SHORT, INDEX_PAIRED, SetChannel},
    {KSTR_RCV_GET_SECURED_STATE, KSTR_RCV_QUERY_RECEIVER, KSTR_RCV_LENGTH_SHORT, INDEX_ZERO, GetSecured},
    {KSTR_RCV_GET_CRYPTO_KEY, KSTR_RCV_KEY_AND_FLOCK, KSTR_RCV_LENGTH_KEY, INDEX_ZERO, GetCryptoKey},
    {KSTR_RCV_RECEIVER_LOCK, KSTR_RCV_SET_RECEIVER, KSTR_RCV_LENGTH_SHORT, INDEX_ANY, SetLock},
    {KSTR_RCV_FLOCK, KSTR_RCV_KEY_AND_FLOCK, KSTR_RCV_LENGTH_SHORT, INDEX_ANY, SetFLock},
};

static const uint8_t kDefaultKey[KSTRTEST_CRYPTO_KEY_SIZE] = {'Q', 'K', 'S', 'T', 'R', '-', 'T', 'E',
                                                              'S', 'T', '-', 'K', 'E', 'Y', '-', '1'};

void KstrReceiverInit(KSTR_CHILD* child) {
  KSTRTEST_RECEIVER_STATE* s = &child->Receiver;
  RtlZeroMemory(s, sizeof(*s));
  s->VendorId = child->VendorId;
  s->ProductId = child->ProductId;
  s->Battery = 7;
  s->Channel = 1;
  s->SecuredValid = 1;
  s->ReportedMask = KSTRTEST_ALL_REPORTED;
  RtlCopyMemory(s->CryptoKey, kDefaultKey, sizeof(kDefaultKey));
}

static uint16_t Word(const uint8_t* block, uint32_t at) { return (uint16_t)(block[at] | (block[at + 1] << 8)); }

static const RULE* Accepts(const KSTRTEST_RECEIVER_STATE* s, uint32_t code, const uint8_t* block) {
  uint16_t length = Word(block, 0);
  uint16_t request = Word(block, 2);
  uint16_t index = Word(block, 4);
  for (ULONG i = 0; i < sizeof(kRules) / sizeof(kRules[0]); ++i) {
    const RULE* rule = &kRules[i];
    if (rule->Request != request) continue;
    if (rule->Code != code) return NULL;
    if (rule->Length != ANY_LENGTH && rule->Length != length) return NULL;
    if (rule->Index == INDEX_ZERO && index != 0) return NULL;
    if (rule->Index == INDEX_PAIRED && (s->DeviceIndex == 0 || index != s->DeviceIndex)) return NULL;
    return rule;
  }
  return NULL;
}

/* The record's fields in order; the undefined key has no state of its own. */
static uint8_t FieldValue(const KSTRTEST_RECEIVER_STATE* s, uint32_t field, BOOLEAN undefinedKey) {
  const uint8_t values[KSTRTEST_FIELDS] = {s->Battery,
                                           s->Channel,
                                           s->LockState,
                                           s->DeviceLocked,
                                           s->Unlock,
                                           s->Suspend,
                                           s->PowerUp,
                                           s->UserAct,
                                           s->DevBtn,
                                           s->SecLockReq,
                                           s->Secured,
                                           s->FLock,
                                           undefinedKey ? 1 : KSTR_RCV_NOT_REPORTED};
  return values[field];
}

static void CompleteRead(PIRP read, const uint8_t* record, KSTR_DONE* done) {
  uint8_t* buffer = (uint8_t*)read->AssociatedIrp.SystemBuffer;
  RtlCopyMemory(buffer + KSTR_RCV_STATUS_FIELD_OFFSET, record + KSTR_RCV_STATUS_FIELD_OFFSET,
                KSTRTEST_STATUS_RECORD_SIZE - KSTR_RCV_STATUS_FIELD_OFFSET);
  KstrEnd(read, STATUS_SUCCESS, KSTRTEST_STATUS_RECORD_SIZE, done);
}

/* Records wait in order for the next read once a first read came: none is lost
 * (up to the queue's bound, beyond which the oldest goes). */
void KstrReceiverSend(KSTR_CHILD* child, const uint8_t* record, KSTR_DONE* done) {
  if (KstrSilent(child) || child->Unplugged) return;
  PIRP read = KstrTake(&child->StatusReads);
  if (read != NULL) {
    CompleteRead(read, record, done);
    return;
  }
  if (!child->Listening) return;
  if (child->WaitingRecords == KSTR_MAX_STATUS_RECORDS) {
    RtlMoveMemory(child->Records[0], child->Records[1], (KSTR_MAX_STATUS_RECORDS - 1) * KSTRTEST_STATUS_RECORD_SIZE);
    --child->WaitingRecords;
  }
  RtlCopyMemory(child->Records[child->WaitingRecords++], record, KSTRTEST_STATUS_RECORD_SIZE);
}

void KstrReceiverSendState(KSTR_CHILD* child, BOOLEAN undefinedKey, KSTR_DONE* done) {
  uint8_t record[KSTRTEST_STATUS_RECORD_SIZE];
  RtlZeroMemory(record, sizeof(record));
  for (uint32_t i = 0; i < KSTRTEST_FIELDS; ++i) {
    BOOLEAN reported = (child->Receiver.ReportedMask & (1u << i)) != 0;
    record[KSTR_RCV_STATUS_FIELD_OFFSET + i] =
        reported ? FieldValue(&child->Receiver, i, undefinedKey) : KSTR_RCV_NOT_REPORTED;
  }
  KstrReceiverSend(child, record, done);
}

/* What the receiver sends when it loses its keyboard and locks onto one. */
void KstrReceiverPair(KSTR_CHILD* child, uint16_t subDeviceId, uint8_t deviceIndex, KSTR_DONE* done) {
  KSTRTEST_RECEIVER_STATE* s = &child->Receiver;
  if (s->DeviceIndex == deviceIndex && s->SubDeviceId == subDeviceId) return;
  s->DeviceIndex = deviceIndex;
  s->SubDeviceId = subDeviceId;
  s->DeviceLocked = 0;
  KstrReceiverSendState(child, FALSE, done);
  if (subDeviceId == 0) return;
  s->DeviceLocked = 1;
  KstrReceiverSendState(child, FALSE, done);
}

static NTSTATUS StatusRead(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  child->Listening = TRUE;
  if (child->WaitingRecords == 0) {
    KstrHold(&child->StatusReads, irp, done);
    return STATUS_PENDING;
  }
  CompleteRead(irp, child->Records[0], done);
  --child->WaitingRecords;
  RtlMoveMemory(child->Records[0], child->Records[1], child->WaitingRecords * KSTRTEST_STATUS_RECORD_SIZE);
  return STATUS_SUCCESS;
}

NTSTATUS KstrReceiverRequest(KSTR_CHILD* child, PIRP irp, KSTR_DONE* done) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  uint32_t code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  uint8_t* block = (uint8_t*)irp->AssociatedIrp.SystemBuffer;
  if (code == KSTR_RCV_READ_EVENT && block != NULL && inLength >= KSTR_RCV_LENGTH_EVENT &&
      outLength >= KSTR_RCV_LENGTH_EVENT)
    return StatusRead(child, irp, done);
  const RULE* rule = NULL;
  if (block != NULL && inLength >= KSTR_RCV_BLOCK_SIZE && outLength >= KSTR_RCV_BLOCK_SIZE)
    rule = Accepts(&child->Receiver, code, block);
  if (rule == NULL) {
    ++child->Totals.Rejected;
    KstrEnd(irp, STATUS_INVALID_PARAMETER, 0, done);
    return STATUS_INVALID_PARAMETER;
  }
  rule->Answer(&child->Receiver, block + KSTR_RCV_HEADER_SIZE);
  KstrEnd(irp, STATUS_SUCCESS, KSTR_RCV_BLOCK_SIZE, done);
  return STATUS_SUCCESS;
}
