// The call recorder. Records are entered when a call begins, so a call made from
// inside another one (DeviceRemove calling the module's cleanup, which calls the
// host again) appears after its caller, as it happened.
#include "SimRecorder.h"

#include <cstdio>

ULONG SimRecordBegin(SimRecorder* pRecorder, SimCallDirection direction, const char* pOperation,
                     std::initializer_list<ULONGLONG> args, const char* pDetail) {
  if (pRecorder == nullptr) return 0;
  SimCall call{};
  call.direction = direction;
  call.operation = pOperation != nullptr ? pOperation : "?";
  for (ULONGLONG arg : args) {
    if (call.ulArgCount == SIM_CALL_MAX_ARGS) break;
    call.args[call.ulArgCount++] = arg;
  }
  call.dwThreadId = GetCurrentThreadId();
  if (pDetail != nullptr) call.detail = pDetail;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  call.ulSequence = pRecorder->ulNextSequence++;
  pRecorder->calls.push_back(call);
  return call.ulSequence;
}

static SimCall* FindLocked(SimRecorder* pRecorder, ULONG ulSequence) {
  // The kept records carry consecutive sequences, so the index is direct.
  if (pRecorder->calls.empty()) return nullptr;
  ULONG first = pRecorder->calls.front().ulSequence;
  if (ulSequence < first || ulSequence - first >= pRecorder->calls.size()) return nullptr;
  return &pRecorder->calls[ulSequence - first];
}

void SimRecordEnd(SimRecorder* pRecorder, ULONG ulSequence, ULONGLONG result) {
  if (pRecorder == nullptr) return;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  if (SimCall* call = FindLocked(pRecorder, ulSequence)) {
    call->result = result;
    call->bDone = TRUE;
  }
}

void SimRecordLists(SimRecorder* pRecorder, ULONG ulSequence, const std::vector<ULONG>& functions,
                    const std::vector<ULONG>& events) {
  if (pRecorder == nullptr) return;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  if (SimCall* call = FindLocked(pRecorder, ulSequence)) {
    call->functions = functions;
    call->events = events;
  }
}

void SimRecordData(SimRecorder* pRecorder, ULONG ulSequence, const void* pData, ULONG ulSize) {
  if (pRecorder == nullptr || pData == nullptr) return;
  if (ulSize > SIM_CALL_MAX_DATA) ulSize = SIM_CALL_MAX_DATA;
  const BYTE* pBytes = static_cast<const BYTE*>(pData);
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  if (SimCall* call = FindLocked(pRecorder, ulSequence)) call->data.assign(pBytes, pBytes + ulSize);
}

void SimRecordNameThread(SimRecorder* pRecorder, DWORD dwThreadId, const char* pName) {
  if (pRecorder == nullptr || pName == nullptr) return;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  for (auto& entry : pRecorder->threadNames) {
    if (entry.first == dwThreadId) {
      entry.second = pName;
      return;
    }
  }
  pRecorder->threadNames.emplace_back(dwThreadId, pName);
}

std::vector<SimCall> SimRecordSnapshot(const SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return {};
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  return pRecorder->calls;
}

std::vector<SimCall> SimRecordSince(const SimRecorder* pRecorder, ULONG ulFirst) {
  if (pRecorder == nullptr) return {};
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  const std::vector<SimCall>& calls = pRecorder->calls;
  size_t from = 0;
  if (!calls.empty() && ulFirst > calls.front().ulSequence)
    from = ulFirst - calls.front().ulSequence < calls.size() ? ulFirst - calls.front().ulSequence : calls.size();
  return std::vector<SimCall>(calls.begin() + (long)from, calls.end());
}

void SimRecordDropBefore(SimRecorder* pRecorder, ULONG ulSequence) {
  if (pRecorder == nullptr) return;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  std::vector<SimCall>& calls = pRecorder->calls;
  size_t drop = 0;
  while (drop < calls.size() && calls[drop].ulSequence < ulSequence &&
         (calls[drop].bDone || calls[drop].direction == SIM_CALL_NOTE))
    ++drop;
  calls.erase(calls.begin(), calls.begin() + (long)drop);
}

void SimRecordClear(SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return;
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  // Sequences keep counting up, so a record begun before the clear cannot be
  // confused with a later one when it ends.
  pRecorder->calls.clear();
}

// The id is shown as the module's trace lines show it, so the two can be matched.
static std::string ThreadName(const SimRecorder* pRecorder, DWORD dwThreadId) {
  const char* pName = "thread";
  for (const auto& entry : pRecorder->threadNames)
    if (entry.first == dwThreadId) pName = entry.second.c_str();
  char text[48];
  snprintf(text, sizeof(text), "%s <%04u>", pName, (unsigned)dwThreadId);
  return text;
}

static std::string HexList(const std::vector<ULONG>& values) {
  std::string text;
  char item[16];
  for (ULONG value : values) {
    snprintf(item, sizeof(item), "%s%X", text.empty() ? "" : " ", (unsigned)value);
    text += item;
  }
  return text;
}

std::string SimRecordFormatTimeline(const SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return {};
  std::lock_guard<std::mutex> guard(pRecorder->lock);
  std::string out;
  char piece[64];
  for (const SimCall& call : pRecorder->calls) {
    const char* arrow = call.direction == SIM_CALL_TO_HOST     ? "module -> host  "
                        : call.direction == SIM_CALL_TO_MODULE ? "host   -> module"
                                                               : "host   note     ";
    snprintf(piece, sizeof(piece), "%4u  %-18s %s  ", (unsigned)call.ulSequence,
             ThreadName(pRecorder, call.dwThreadId).c_str(), arrow);
    std::string line = piece;
    line += call.operation + "(";
    for (ULONG i = 0; i < call.ulArgCount; ++i) {
      snprintf(piece, sizeof(piece), "%s%llX", i == 0 ? "" : ", ", (unsigned long long)call.args[i]);
      line += piece;
    }
    line += ")";
    if (call.bDone) {
      snprintf(piece, sizeof(piece), " = %llX", (unsigned long long)call.result);
      line += piece;
    }
    if (!call.detail.empty()) line += "  " + call.detail;
    if (!call.functions.empty() || !call.events.empty())
      line += "  functions [" + HexList(call.functions) + "] events [" + HexList(call.events) + "]";
    out += line + "\n";
  }
  return out;
}
