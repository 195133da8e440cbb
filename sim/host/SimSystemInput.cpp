// The host's device-control entry in the shared main area: QD_SEND_INPUT requests
// become system input, decoded and kept in order; other functions are only recorded.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "KestrelInput.h"
#include "SimHostInternal.h"

namespace {

ULONGLONG Arg(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

// Reads only the member that ulType selects; the other kind's fields stay zero from the
// initializer. The else branch can take mouse for granted because the entry runs WellFormed first.
SimSystemInput Decode(const tSendInputRequest& request) {
  SimSystemInput input{};
  input.ulType = request.ulType;
  if (request.ulType == KESTREL_INPUT_KEYBOARD) {
    input.wVk = request.ki.wVk;
    input.wScan = request.ki.wScan;
    input.dwKeyFlags = request.ki.dwFlags;
  } else {
    input.lWheelData = request.mi.mouseData;
    input.dwMouseFlags = request.mi.dwFlags;
  }
  input.dwThreadId = GetCurrentThreadId();
  return input;
}

// The system takes only records of its own size and known types; anything else is
// a malformed request that a faithful host refuses.
bool WellFormed(const tSendInputRequest* pRequest) {
  // The null test comes first, so ulSize is read only through a real pointer. The exact size
  // matters later too: the entry copies KESTREL_SEND_INPUT_SIZE bytes of the request into the
  // record.
  return pRequest != nullptr && pRequest->ulSize == KESTREL_SEND_INPUT_SIZE &&
         (pRequest->ulType == KESTREL_INPUT_KEYBOARD || pRequest->ulType == KESTREL_INPUT_MOUSE);
}

std::string SystemInputDetail(const SimCall& call);

}  // namespace

std::string SimSystemInputText(const SimSystemInput& input) {
  char text[96];
  if (input.ulType == KESTREL_INPUT_KEYBOARD) {
    // The Unicode flag decides how wScan is labelled, as a character or as a scan code.
    bool bChar = (input.dwKeyFlags & KESTREL_KEY_FLAG_UNICODE) != 0;
    snprintf(text, sizeof(text), "key vk %04X %s %04X flags %X", (unsigned)input.wVk, bChar ? "char" : "scan",
             (unsigned)input.wScan, (unsigned)input.dwKeyFlags);
  } else {
    // The signed cast shows backward turns as negative: data of FFFFFF88 prints as -120.
    snprintf(text, sizeof(text), "wheel data %d flags %X", (int)input.lWheelData, (unsigned)input.dwMouseFlags);
  }
  return text;
}

namespace {

std::string SystemInputDetail(const SimCall& call) {
  tSendInputRequest request{};
  memcpy(&request, call.data.data(), std::min(call.data.size(), sizeof(request)));
  std::string text = "system input: " + SimSystemInputText(Decode(request));
  if (call.bDone && call.result != QD_SUCCESS) text += " (refused)";
  return text;
}

}  // namespace

QDSTATUS WINAPI SimDeviceControlEntry(ULONGLONG ullDeviceId, ULONG ulFunction, PVOID pRequest) {
  SimHost* pHost = SimHostCurrent();
  const tSendInputRequest* pInput = static_cast<const tSendInputRequest*>(pRequest);
  if (ulFunction != QD_SEND_INPUT || pHost == nullptr) {
    ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceControl", {ullDeviceId, ulFunction, Arg(pRequest)});
    SimHostRecordEnd(pHost, seq, QD_SUCCESS);
    return QD_SUCCESS;
  }
  if (!WellFormed(pInput)) {
    ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceControl", {ullDeviceId, ulFunction, Arg(pRequest)},
                                   "malformed input refused");
    SimHostRecordEnd(pHost, seq, QD_INVALID_PARAMETER);
    return QD_INVALID_PARAMETER;
  }
  SimSystemInput input = Decode(*pInput);
  std::function<void(const SimSystemInput&)> hook;
  {
    std::lock_guard<std::mutex> guard(pHost->inputLock);
    input.status = pHost->sendInputAnswer;
    hook = pHost->onSystemInput;
  }
  if (hook) hook(input);
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "DeviceControl", {ullDeviceId, ulFunction, Arg(pRequest)});
  // The request itself, for readers of the record that check its fields; its text
  // is made from it when the record is read.
  SimRecordData(&pHost->recorder, seq, pRequest, KESTREL_SEND_INPUT_SIZE);
  SimRecordDetailFormatter(&pHost->recorder, seq, &SystemInputDetail);
  SimHostRecordEnd(pHost, seq, input.status);
  {
    std::lock_guard<std::mutex> guard(pHost->inputLock);
    pHost->systemInputs.push_back(input);
  }
  pHost->inputArrived.notify_all();
  return input.status;
}

std::vector<SimSystemInput> SimHostSystemInputs(SimHost* pHost) {
  std::lock_guard<std::mutex> guard(pHost->inputLock);
  return pHost->systemInputs;
}

SimKeyBalance SimHostKeyBalance(SimHost* pHost) {
  // A key is its virtual key, scan code and the flags that name it (extended, Unicode,
  // scan code); KEYEVENTF_KEYUP tells the release.
  static constexpr ULONG kKeyUp = 0x0002;
  // Key-up is left out so that a release finds its press: flags 0x0005 and 0x0007 both reduce to
  // 0x0005.
  static constexpr ULONG kIdentityFlags = 0x0001 | 0x0004 | 0x0008;
  std::map<std::tuple<USHORT, USHORT, ULONG>, std::vector<SimSystemInput>> held;
  SimKeyBalance balance;
  for (const SimSystemInput& input : SimHostSystemInputs(pHost)) {
    if (input.ulType != KESTREL_INPUT_KEYBOARD) continue;
    std::vector<SimSystemInput>& presses = held[{input.wVk, input.wScan, input.dwKeyFlags & kIdentityFlags}];
    if ((input.dwKeyFlags & kKeyUp) == 0) {
      presses.push_back(input);
    } else if (presses.empty()) {
      // An unmatched release is only reported; it does not cancel a later press of the same key.
      balance.unpressed.push_back(SimSystemInputText(input));
    } else {
      // One release cancels one press, the newest: down, down, up leaves the first press in
      // balance.down.
      presses.pop_back();
    }
  }
  // The presses come out in key order, not in order of arrival.
  for (const auto& [key, presses] : held)
    for (const SimSystemInput& press : presses) balance.down.push_back(SimSystemInputText(press));
  return balance;
}

void SimHostClearSystemInputs(SimHost* pHost) {
  std::lock_guard<std::mutex> guard(pHost->inputLock);
  pHost->systemInputs.clear();
}

// The count is the total since the last clear, not the inputs still to come, so inputs already
// there satisfy it at once. On timeout the result is the condition's last value.
bool SimHostWaitSystemInputs(SimHost* pHost, size_t count, DWORD limitMs) {
  std::unique_lock<std::mutex> guard(pHost->inputLock);
  return pHost->inputArrived.wait_for(guard, std::chrono::milliseconds(limitMs),
                                      [&] { return pHost->systemInputs.size() >= count; });
}
