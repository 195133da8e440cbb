// The control channel's requests, each one overlapped call on the control device.
#include "TestDriverClient.h"

#include <cstring>

namespace {

// A request the driver answers at once still completes through the event; one it
// keeps (a wait) ends after limitMs with a cancel.
BOOL Call(HANDLE control, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD limitMs,
          DWORD* pBytes = nullptr) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == NULL) return FALSE;
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(control, code, const_cast<void*>(in), inSize, out, outSize, &bytes, &overlapped);
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (!ok && error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(overlapped.hEvent, limitMs) != WAIT_OBJECT_0) {
      CancelIo(control);
      GetOverlappedResult(control, &overlapped, &bytes, TRUE);
      CloseHandle(overlapped.hEvent);
      SetLastError(ERROR_TIMEOUT);
      return FALSE;
    }
    ok = GetOverlappedResult(control, &overlapped, &bytes, FALSE);
    error = ok ? ERROR_SUCCESS : GetLastError();
  }
  CloseHandle(overlapped.hEvent);
  if (pBytes != nullptr) *pBytes = bytes;
  SetLastError(error);
  return ok;
}

// Requests of the bus are answered at once; this only bounds a bus gone wrong.
constexpr DWORD kAnswerLimitMs = 20000;

template <typename In>
BOOL Send(HANDLE control, DWORD code, const In& in) {
  return Call(control, code, &in, sizeof(in), nullptr, 0, kAnswerLimitMs);
}

template <typename In, typename Out>
BOOL Ask(HANDLE control, DWORD code, const In& in, Out* pOut) {
  DWORD bytes = 0;
  if (!Call(control, code, &in, sizeof(in), pOut, sizeof(*pOut), kAnswerLimitMs, &bytes)) return FALSE;
  if (bytes != sizeof(*pOut)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HANDLE KstrTestOpen() {
  return CreateFileA(KSTRTEST_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
}

void KstrTestClose(HANDLE control) {
  if (control != INVALID_HANDLE_VALUE && control != NULL) CloseHandle(control);
}

BOOL KstrTestVersion(HANDLE control, uint32_t* pVersion) {
  uint32_t none = 0;
  return Ask(control, KSTRTEST_IOCTL_VERSION, none, pVersion);
}

BOOL KstrTestPlug(HANDLE control, const KSTRTEST_PLUG& plug, uint32_t* pDeviceId) {
  KSTRTEST_PLUGGED plugged = {};
  if (!Ask(control, KSTRTEST_IOCTL_PLUG, plug, &plugged)) return FALSE;
  if (pDeviceId != nullptr) *pDeviceId = plugged.DeviceId;
  return TRUE;
}

BOOL KstrTestPlugReceiver(HANDLE control, uint16_t vendorId, uint16_t productId, uint32_t* pDeviceId) {
  KSTRTEST_PLUG plug = {};
  plug.Kind = KSTRTEST_KIND_RECEIVER;
  plug.VendorId = vendorId;
  plug.ProductId = productId;
  return KstrTestPlug(control, plug, pDeviceId);
}

BOOL KstrTestPlugKeyboardFilter(HANDLE control, uint32_t parent, uint16_t vendorId, uint16_t productId,
                                uint32_t* pDeviceId) {
  KSTRTEST_PLUG plug = {};
  plug.Kind = KSTRTEST_KIND_KEYBOARD_FILTER;
  plug.Parent = parent;
  plug.VendorId = vendorId;
  plug.ProductId = productId;
  return KstrTestPlug(control, plug, pDeviceId);
}

BOOL KstrTestPlugHidCollection(HANDLE control, uint32_t parent, uint16_t vendorId, uint16_t productId,
                               uint32_t collection, const uint8_t* descriptor, uint32_t length, uint32_t* pDeviceId) {
  if (length > KSTRTEST_MAX_DESCRIPTOR || (length != 0 && descriptor == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  KSTRTEST_PLUG plug = {};
  plug.Kind = KSTRTEST_KIND_HID_COLLECTION;
  plug.Parent = parent;
  plug.VendorId = vendorId;
  plug.ProductId = productId;
  plug.Collection = collection;
  plug.DescriptorLength = length;
  if (length != 0) memcpy(plug.Descriptor, descriptor, length);
  return KstrTestPlug(control, plug, pDeviceId);
}

BOOL KstrTestUnplug(HANDLE control, uint32_t deviceId, BOOL surprise) {
  KSTRTEST_UNPLUG unplug = {deviceId, surprise ? 1u : 0u};
  return Send(control, KSTRTEST_IOCTL_UNPLUG, unplug);
}

BOOL KstrTestQueryDevice(HANDLE control, uint32_t deviceId, KSTRTEST_DEVICE_INFO* pInfo) {
  KSTRTEST_DEVICE device = {deviceId};
  return Ask(control, KSTRTEST_IOCTL_QUERY_DEVICE, device, pInfo);
}

BOOL KstrTestPair(HANDLE control, uint32_t receiver, uint16_t subDeviceId, uint8_t deviceIndex) {
  KSTRTEST_PAIR pair = {};
  pair.DeviceId = receiver;
  pair.SubDeviceId = subDeviceId;
  pair.DeviceIndex = deviceIndex;
  return Send(control, KSTRTEST_IOCTL_PAIR, pair);
}

BOOL KstrTestUnpair(HANDLE control, uint32_t receiver) { return KstrTestPair(control, receiver, 0, 0); }

BOOL KstrTestSendStatusRecord(HANDLE control, uint32_t receiver, const uint8_t (&record)[KSTRTEST_STATUS_RECORD_SIZE]) {
  KSTRTEST_STATUS_RECORD in = {};
  in.DeviceId = receiver;
  memcpy(in.Record, record, sizeof(in.Record));
  return Send(control, KSTRTEST_IOCTL_STATUS_RECORD, in);
}

BOOL KstrTestGetReceiver(HANDLE control, uint32_t receiver, KSTRTEST_RECEIVER_STATE* pState) {
  KSTRTEST_DEVICE device = {receiver};
  return Ask(control, KSTRTEST_IOCTL_GET_RECEIVER, device, pState);
}

BOOL KstrTestSetReceiver(HANDLE control, uint32_t receiver, const KSTRTEST_RECEIVER_STATE& state, uint32_t flags) {
  KSTRTEST_SET_RECEIVER in = {};
  in.DeviceId = receiver;
  in.Flags = flags;
  in.State = state;
  return Send(control, KSTRTEST_IOCTL_SET_RECEIVER, in);
}

BOOL KstrTestSetStatus(HANDLE control, uint32_t receiver, uint32_t field, uint8_t value) {
  KSTRTEST_RECEIVER_STATE state = {};
  if (!KstrTestGetReceiver(control, receiver, &state)) return FALSE;
  uint8_t* fields[KSTRTEST_FIELDS] = {&state.Battery, &state.Channel,    &state.LockState, &state.DeviceLocked,
                                      &state.Unlock,  &state.Suspend,    &state.PowerUp,   &state.UserAct,
                                      &state.DevBtn,  &state.SecLockReq, &state.Secured,   &state.FLock,
                                      nullptr};
  if (field >= KSTRTEST_FIELDS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t flags = KSTRTEST_SET_SEND_RECORD;
  if (fields[field] != nullptr)
    *fields[field] = value;
  else
    flags |= KSTRTEST_SET_UNDEFINED_KEY;
  return KstrTestSetReceiver(control, receiver, state, flags);
}

BOOL KstrTestSendKeyReport(HANDLE control, uint32_t filter, const uint8_t (&report)[KSTRTEST_KEY_REPORT_SIZE],
                           BOOL* pDelivered) {
  KSTRTEST_KEY_REPORT in = {};
  in.DeviceId = filter;
  memcpy(in.Report, report, sizeof(in.Report));
  uint32_t delivered = 0;
  if (!Ask(control, KSTRTEST_IOCTL_KEY_REPORT, in, &delivered)) return FALSE;
  if (pDelivered != nullptr) *pDelivered = delivered != 0;
  return TRUE;
}

BOOL KstrTestGetKeyboard(HANDLE control, uint32_t filter, KSTRTEST_KEYBOARD_STATE* pState) {
  KSTRTEST_DEVICE device = {filter};
  return Ask(control, KSTRTEST_IOCTL_GET_KEYBOARD, device, pState);
}

BOOL KstrTestSetKeyboard(HANDLE control, uint32_t filter, uint32_t productId, uint8_t fLock) {
  KSTRTEST_SET_KEYBOARD in = {};
  in.DeviceId = filter;
  in.ProductId = productId;
  in.FLock = fLock;
  return Send(control, KSTRTEST_IOCTL_SET_KEYBOARD, in);
}

BOOL KstrTestSendHidReport(HANDLE control, uint32_t collection, const uint8_t* report, uint32_t length,
                           BOOL* pDelivered) {
  if (length == 0 || length > KSTRTEST_MAX_HID_REPORT || report == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  KSTRTEST_HID_REPORT in = {};
  in.DeviceId = collection;
  in.Length = length;
  memcpy(in.Report, report, length);
  uint32_t delivered = 0;
  if (!Ask(control, KSTRTEST_IOCTL_HID_REPORT, in, &delivered)) return FALSE;
  if (pDelivered != nullptr) *pDelivered = delivered != 0;
  return TRUE;
}

BOOL KstrTestSetFailure(HANDLE control, const KSTRTEST_FAILURE& failure) {
  return Send(control, KSTRTEST_IOCTL_SET_FAILURE, failure);
}

BOOL KstrTestClearFailure(HANDLE control, uint32_t deviceId) {
  KSTRTEST_FAILURE failure = {};
  failure.DeviceId = deviceId;
  failure.Mode = KSTRTEST_FAIL_NONE;
  return KstrTestSetFailure(control, failure);
}

BOOL KstrTestGetTotals(HANDLE control, uint32_t deviceId, KSTRTEST_TOTALS* pTotals) {
  KSTRTEST_DEVICE device = {deviceId};
  return Ask(control, KSTRTEST_IOCTL_GET_TOTALS, device, pTotals);
}

BOOL KstrTestReadRequests(HANDLE control, uint32_t deviceId, uint32_t first, KSTRTEST_REQUEST_RECORD* pRecords,
                          uint32_t capacity, uint32_t* pCount, uint32_t* pTotal) {
  uint32_t count = 0;
  uint32_t total = 0;
  while (count < capacity) {
    KSTRTEST_READ_REQUESTS in = {deviceId, first + count};
    KSTRTEST_REQUESTS answer = {};
    if (!Ask(control, KSTRTEST_IOCTL_READ_REQUESTS, in, &answer)) return FALSE;
    total = answer.Total;
    uint32_t take = answer.Count < KSTRTEST_REQUESTS_PER_READ ? answer.Count : KSTRTEST_REQUESTS_PER_READ;
    if (take > capacity - count) take = capacity - count;
    memcpy(pRecords + count, answer.Records, take * sizeof(KSTRTEST_REQUEST_RECORD));
    count += take;
    if (take < KSTRTEST_REQUESTS_PER_READ) break;
  }
  if (pCount != nullptr) *pCount = count;
  if (pTotal != nullptr) *pTotal = total;
  return TRUE;
}

BOOL KstrTestWait(HANDLE control, uint32_t deviceId, uint32_t condition, DWORD limitMs) {
  KSTRTEST_WAIT wait = {deviceId, condition};
  return Call(control, KSTRTEST_IOCTL_WAIT, &wait, sizeof(wait), nullptr, 0, limitMs);
}
