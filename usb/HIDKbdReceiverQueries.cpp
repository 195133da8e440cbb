// What the receiver driver says about its paired keyboard: the encryption key, the
// secured state, the battery level and the radio channel, and the channel set.
// Each is one bounded request, so no caller waits on the driver for more than the
// I/O limit; nothing is written before the driver has answered.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelReceiver.h"

namespace {

// Offsets of the two answer fields in the caller's request buffer.
constexpr size_t kFirstField = 4;
// Each field is a 4-byte ULONG, so the two answers fill bytes 4 to 7 and 8 to 11. A buffer that
// takes both must hold at least 12 bytes; bytes 0 to 3 are not touched here.
constexpr size_t kSecondField = 8;

// Copies byte by byte, so the buffer needs no ULONG alignment. Neither the pointer nor the size is
// checked: the caller must pass a buffer that reaches offset + 4.
void HIDKbdPutField(PVOID pBuffer, size_t offset, ULONG ulValue) {
  memcpy((BYTE*)pBuffer + offset, &ulValue, sizeof(ulValue));
}

ULONG HIDKbdGetField(const void* pBuffer, size_t offset) {
  ULONG ulValue = 0;
  memcpy(&ulValue, (const BYTE*)pBuffer + offset, sizeof(ulValue));
  return ulValue;
}

// Sends one request on the receiver's handle. On failure the caller's "- IOCTL
// Failed." line is written with the system error code.
BOOL HIDKbdAskReceiver(const char* pFunction, const tDevice* pReceiver, ULONG ulIoControlCode, USHORT usRequest,
                       USHORT usLength, ULONG ulDeviceIndex, tReceiverParam* pParam) {
  // The caller clears the block and fills in any request data first, since only these three header
  // fields are set here. The index is narrowed to its low 16 bits.
  pParam->Length = usLength;
  pParam->Request = usRequest;
  pParam->DeviceIndex = (USHORT)ulDeviceIndex;
  // A null receiver takes the invalid handle value, so its record is not dereferenced.
  HANDLE hReceiver = pReceiver != NULL ? AtomicLoad(KSTRDEVINFO(pReceiver)->hDevice) : INVALID_HANDLE_VALUE;
  if (HIDKbdReceiverRequest(hReceiver, ulIoControlCode, pParam)) return TRUE;
  // The error code is read as an argument, before the trace call itself runs and could change it.
  DebugTrace(DEBUG_FLAG_MODULE, "%s - IOCTL Failed. %d.\n", pFunction, (int)GetLastError());
  return FALSE;
}

// Through volatile stores, so that the compiler keeps them for a block it never reads again.
void HIDKbdWipe(void* p, size_t size) {
  volatile BYTE* pByte = (volatile BYTE*)p;
  while (size-- > 0) *pByte++ = 0;
}

// The index is the one HIDKbdScanReceiver stored. That scan resets it to 0 before asking the
// driver, so 0 also means that no paired device is known at the moment.
ULONG HIDKbdReceiverIndex(const tDevice* pReceiver) {
  return pReceiver != NULL ? AtomicLoad(KSTRDEVINFO(pReceiver)->ulDeviceID) : 0;
}

// Both pointers are dereferenced without a test, so neither may be null.
void HIDKbdChannelAssertions(const tDevice* pKeyboard, const tDevice* pReceiver) {
  ASSERT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD);
  ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
  ASSERT(pReceiver->BusType == QD_USB);
}

void HIDKbdNoteChannel(tDevice* pDevice, ULONG ulChannel) {
  // Bit 0 is set along with the channel and the other bits are kept: 0x4 becomes 0x5.
  AtomicStore(pDevice->ulStatusValid, AtomicLoad(pDevice->ulStatusValid) | 1u);
  AtomicStore(pDevice->ulChannel, ulChannel);
}

}  // namespace

// The key goes into the keyboard's record, not to the caller. If the request fails, the key and
// length already in the record stay as they were.
QDSTATUS HIDKbdGetCryptoKey(tDevice* pReceiver, tDevice* pKeyboard) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetCryptoKey - Entry.\n");
  ASSERT(NULL != pReceiver);
  ASSERT(NULL != pKeyboard);
  QDSTATUS status = QD_IOCONTROL_ERROR;
  if (pReceiver != NULL && pKeyboard != NULL) {
    ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
    ASSERT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD);
    ASSERT(pReceiver->BusType == QD_USB);
    tReceiverParam param;
    memset(&param, 0, sizeof(param));
    if (HIDKbdAskReceiver("HIDKbdGetCryptoKey", pReceiver, RCV_IOCTL_KEY_AND_FLOCK, RCV_REQUEST_GET_CRYPTO_KEY,
                          RCV_LENGTH_KEY, 0, &param)) {
      memcpy(pKeyboard->sCryptoKey, param.GetCryptoKey.Key, RCV_CRYPTO_KEY_SIZE);
      // The destination needs one byte more than the key for this terminator, and the stored
      // length counts it too. The length is stored last, after the key bytes and the terminator
      // are in place.
      pKeyboard->sCryptoKey[RCV_CRYPTO_KEY_SIZE] = '\0';
      AtomicStore(pKeyboard->ulCryptoKeyLength, (ULONG)(RCV_CRYPTO_KEY_SIZE + 1));
      // Only the length: the key itself goes to the keyboard's status client alone.
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetCryptoKey - Key length %d.\n", (int)(RCV_CRYPTO_KEY_SIZE + 1));
      status = QD_SUCCESS;
    }
    // The answer block held the key; it does not stay on the stack.
    HIDKbdWipe(&param, sizeof(param));
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetCryptoKey - Exit %08X.\n", (unsigned)status);
  return status;
}

// Three results are possible: QD_IOCONTROL_ERROR when there is no receiver or the request fails,
// QD_UNSUCCESSFULL when the driver answers but nothing can be delivered, and QD_SUCCESS once both
// fields are written. The keyboard may be null; its request flag then counts as FALSE.
QDSTATUS HIDKbdGetSecuredState(tDevice* pKeyboard, tDevice* pReceiver, PVOID pSecure) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetSecuredState - Entry.\n");
  ASSERT(NULL != pSecure);
  ASSERT(NULL != pReceiver);
  QDSTATUS status = QD_IOCONTROL_ERROR;
  if (pReceiver != NULL) {
    ASSERT(pReceiver->DeviceType == QD_DEVICETYPE_RECEIVER);
    ASSERT(pReceiver->BusType == QD_USB);
    tReceiverParam param;
    memset(&param, 0, sizeof(param));
    if (HIDKbdAskReceiver("HIDKbdGetSecuredState", pReceiver, RCV_IOCTL_QUERY_RECEIVER, RCV_REQUEST_GET_SECURED_STATE,
                          RCV_LENGTH_SHORT, 0, &param)) {
      BOOL bRequest = pKeyboard != NULL ? AtomicLoad(pKeyboard->bUserAct) : FALSE;
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetSecuredState - bValid:%d - bSecured:%d - bRequest:%d.\n",
                 (int)param.GetSecuredState.Valid, (int)param.GetSecuredState.Secured, (int)bRequest);
      status = QD_UNSUCCESSFULL;
      if (param.GetSecuredState.Valid != 0 && pSecure != NULL) {
        // With Secured 1 and no user request, bytes 8 to 11 hold 1 and bytes 4 to 7 hold 0.
        HIDKbdPutField(pSecure, kSecondField, param.GetSecuredState.Secured);
        HIDKbdPutField(pSecure, kFirstField, (ULONG)bRequest);
        status = QD_SUCCESS;
      }
    }
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetSecuredState - Exit %08X.\n", (unsigned)status);
  return status;
}

// The keyboard is used only by the asserts; the request goes to the receiver's handle with the
// paired device's index. On failure the output buffer is left alone.
QDSTATUS HIDKbdGetBatteryStatus(tDevice* pKeyboard, tDevice* pReceiver, PVOID pOut) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetBatteryStatus - Entry.\n");
  ASSERT(pKeyboard->DeviceType == QD_DEVICETYPE_KEYBOARD);
  ASSERT(pKeyboard->BusType == QD_USB);
  QDSTATUS status = QD_IOCONTROL_ERROR;
  tReceiverParam param;
  memset(&param, 0, sizeof(param));
  if (HIDKbdAskReceiver("HIDKbdGetBatteryStatus", pReceiver, RCV_IOCTL_QUERY_DEVICE, RCV_REQUEST_GET_BATTERY,
                        RCV_LENGTH_SHORT, HIDKbdReceiverIndex(pReceiver), &param)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetBatteryStatus - Battery : %d.\n", (int)param.GetBattery.Battery);
    HIDKbdPutField(pOut, kSecondField, param.GetBattery.Battery);
    // The first field carries no battery data, but it is cleared so that no earlier value of the
    // caller's remains there.
    HIDKbdPutField(pOut, kFirstField, 0);
    status = QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetBatteryStatus - Exit %08X.\n", (unsigned)status);
  return status;
}

QDSTATUS HIDKbdGetChannel(tDevice* pKeyboard, tDevice* pReceiver, PVOID pOut) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetChannel - Entry.\n");
  HIDKbdChannelAssertions(pKeyboard, pReceiver);
  QDSTATUS status = QD_IOCONTROL_ERROR;
  tReceiverParam param;
  memset(&param, 0, sizeof(param));
  if (HIDKbdAskReceiver("HIDKbdGetChannel", pReceiver, RCV_IOCTL_QUERY_DEVICE, RCV_REQUEST_GET_CHANNEL,
                        RCV_LENGTH_SHORT, HIDKbdReceiverIndex(pReceiver), &param)) {
    ULONG ulChannel = param.GetChannel.Channel;
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetChannel - Channel : %d.\n", (int)ulChannel);
    HIDKbdPutField(pOut, kFirstField, ulChannel);
    // Both records take the channel the driver reported, so they agree after a successful query.
    HIDKbdNoteChannel(pKeyboard, ulChannel);
    HIDKbdNoteChannel(pReceiver, ulChannel);
    status = QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdGetChannel - Exit %08X.\n", (unsigned)status);
  return status;
}

QDSTATUS HIDKbdSetChannel(tDevice* pKeyboard, tDevice* pReceiver, const void* pIn) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdSetChannel - Entry.\n");
  HIDKbdChannelAssertions(pKeyboard, pReceiver);
  QDSTATUS status = QD_IOCONTROL_ERROR;
  // The new channel comes in at the same offset where HIDKbdGetChannel puts its answer.
  ULONG ulChannel = HIDKbdGetField(pIn, kFirstField);
  tReceiverParam param;
  memset(&param, 0, sizeof(param));
  // The request has one byte for the channel, so values from 0 to 255 pass unchanged. It is filled
  // after the memset, which would otherwise erase it.
  param.SetChannel.Channel = (BYTE)(ulChannel & 0xFF);
  if (HIDKbdAskReceiver("HIDKbdSetChannel", pReceiver, RCV_IOCTL_SET_RECEIVER, RCV_REQUEST_SET_CHANNEL,
                        RCV_LENGTH_SHORT, HIDKbdReceiverIndex(pReceiver), &param)) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdSetChannel - Channel : %d.\n", (int)param.SetChannel.Channel);
    // The record changes only once the driver has accepted the request, so a failed set leaves the
    // old channel noted.
    HIDKbdNoteChannel(pKeyboard, ulChannel);
    status = QD_SUCCESS;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdSetChannel - Exit %08X.\n", (unsigned)status);
  return status;
}
