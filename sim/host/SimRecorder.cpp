// The call recorder. Records are entered when a call begins, so a call made from
// inside another one (DeviceRemove calling the module's cleanup, which calls the
// host again) appears after its caller, as it happened.
#include "SimRecorder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

static_assert(sizeof(SimCallRecord::args) / sizeof(SimCallRecord::args[0]) == SIM_CALL_MAX_ARGS);

ULONG SimRecordBegin(SimRecorder* pRecorder, SimCallDirection direction, const char* pOperation,
                     std::initializer_list<ULONGLONG> args, const char* pDetail) {
  if (pRecorder == nullptr) return 0;
  const char* pName = SimOperationName(pOperation != nullptr ? pOperation : "?");
  const DWORD dwThreadId = GetCurrentThreadId();
  std::lock_guard guard(pRecorder->lock);
  SimCallRecord& record = pRecorder->calls.Append();
  record.ulSequence = pRecorder->ulNextSequence++;
  record.direction = direction;
  record.pOperation = pName;
  record.ulArgCount = (ULONG)std::min<size_t>(args.size(), SIM_CALL_MAX_ARGS);
  std::copy_n(args.begin(), record.ulArgCount, record.args);
  record.result = 0;
  record.bDone = FALSE;
  record.dwThreadId = dwThreadId;
  if (pDetail != nullptr) record.detail.assign(pDetail);
  else record.detail.clear();
  record.pFormat = nullptr;
  record.functions.clear();
  record.events.clear();
  record.data.clear();
  return record.ulSequence;
}

static SimCallRecord* FindLocked(SimRecorder* pRecorder, ULONG ulSequence) {
  // The kept records carry consecutive sequences, so the index is direct.
  SimCallStore& calls = pRecorder->calls;
  if (calls.count == 0) return nullptr;
  ULONG first = calls.At(0).ulSequence;
  if (ulSequence < first || ulSequence - first >= calls.count) return nullptr;
  return &calls.At(ulSequence - first);
}

void SimRecordEnd(SimRecorder* pRecorder, ULONG ulSequence, ULONGLONG result) {
  if (pRecorder == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  if (SimCallRecord* record = FindLocked(pRecorder, ulSequence)) {
    record->result = result;
    record->bDone = TRUE;
  }
}

void SimRecordLists(SimRecorder* pRecorder, ULONG ulSequence, const std::vector<ULONG>& functions,
                    const std::vector<ULONG>& events) {
  if (pRecorder == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  if (SimCallRecord* record = FindLocked(pRecorder, ulSequence)) {
    record->functions = functions;
    record->events = events;
  }
}

void SimRecordData(SimRecorder* pRecorder, ULONG ulSequence, const void* pData, ULONG ulSize) {
  if (pRecorder == nullptr || pData == nullptr) return;
  if (ulSize > SIM_CALL_MAX_DATA) ulSize = SIM_CALL_MAX_DATA;
  std::lock_guard guard(pRecorder->lock);
  if (SimCallRecord* record = FindLocked(pRecorder, ulSequence)) {
    const BYTE* pBytes = static_cast<const BYTE*>(pData);
    record->data.assign(pBytes, pBytes + ulSize);
  }
}

void SimRecordDetailFormatter(SimRecorder* pRecorder, ULONG ulSequence, SimDetailFormatter pFormat) {
  if (pRecorder == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  if (SimCallRecord* record = FindLocked(pRecorder, ulSequence)) record->pFormat = pFormat;
}

void SimRecordNameThread(SimRecorder* pRecorder, DWORD dwThreadId, const char* pName) {
  if (pRecorder == nullptr || pName == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  for (auto& entry : pRecorder->threadNames) {
    if (entry.first == dwThreadId) {
      entry.second = pName;
      return;
    }
  }
  pRecorder->threadNames.emplace_back(dwThreadId, pName);
}

// A reader's copy of one record, with its text made now.
static SimCall CallOf(const SimCallRecord& record) {
  SimCall call{};
  call.ulSequence = record.ulSequence;
  call.direction = static_cast<SimCallDirection>(record.direction);
  call.operation = record.pOperation;
  call.ulArgCount = record.ulArgCount;
  for (ULONG i = 0; i < record.ulArgCount; ++i) call.args[i] = record.args[i];
  call.result = record.result;
  call.bDone = record.bDone;
  call.dwThreadId = record.dwThreadId;
  call.functions = record.functions;
  call.events = record.events;
  call.data = record.data;
  call.detail = record.pFormat != nullptr ? record.pFormat(call) : record.detail;
  return call;
}

// The kept records from index `from` on, as readers see them.
static std::vector<SimCall> CallsFromLocked(const SimRecorder* pRecorder, size_t from) {
  std::vector<SimCall> calls;
  if (from < pRecorder->calls.count) calls.reserve(pRecorder->calls.count - from);
  for (size_t i = from; i < pRecorder->calls.count; ++i) calls.push_back(CallOf(pRecorder->calls.At(i)));
  return calls;
}

std::vector<SimCall> SimRecordSnapshot(const SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return {};
  std::lock_guard guard(pRecorder->lock);
  return CallsFromLocked(pRecorder, 0);
}

// The index of the first kept record from sequence ulFirst on (count: none).
static size_t IndexOfLocked(const SimCallStore& calls, ULONG ulFirst) {
  if (calls.count == 0 || ulFirst <= calls.At(0).ulSequence) return 0;
  return ulFirst - calls.At(0).ulSequence < calls.count ? ulFirst - calls.At(0).ulSequence : calls.count;
}

std::vector<SimCall> SimRecordSince(const SimRecorder* pRecorder, ULONG ulFirst) {
  if (pRecorder == nullptr) return {};
  std::lock_guard guard(pRecorder->lock);
  return CallsFromLocked(pRecorder, IndexOfLocked(pRecorder->calls, ulFirst));
}

std::vector<SimCall> SimRecordEndedOf(const SimRecorder* pRecorder, ULONG ulFirst, const char* pOperation,
                                      ULONG* pReadUpTo) {
  std::vector<SimCall> found;
  if (pRecorder == nullptr) return found;
  const char* pName = SimInternOperation(pOperation);
  std::lock_guard guard(pRecorder->lock);
  const SimCallStore& calls = pRecorder->calls;
  for (size_t i = IndexOfLocked(calls, ulFirst); i < calls.count; ++i) {
    const SimCallRecord& record = calls.At(i);
    if (!record.bDone && record.direction != SIM_CALL_NOTE) break;
    *pReadUpTo = record.ulSequence;
    if (record.pOperation == pName) found.push_back(CallOf(record));
  }
  return found;
}

void SimRecordDropBefore(SimRecorder* pRecorder, ULONG ulSequence) {
  if (pRecorder == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  SimCallStore& calls = pRecorder->calls;
  size_t drop = 0;
  while (drop < calls.count && calls.At(drop).ulSequence < ulSequence &&
         (calls.At(drop).bDone || calls.At(drop).direction == SIM_CALL_NOTE))
    ++drop;
  calls.DropFront(drop);
}

void SimRecordClear(SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return;
  std::lock_guard guard(pRecorder->lock);
  // Sequences keep counting up, so a record begun before the clear cannot be
  // confused with a later one when it ends.
  pRecorder->calls.Clear();
}

size_t SimRecordUnendedCountLocked(const SimRecorder* pRecorder) {
  size_t unended = 0;
  for (size_t i = 0; i < pRecorder->calls.count; ++i)
    if (!pRecorder->calls.At(i).bDone) ++unended;
  return unended;
}

// The id is shown as the module's trace lines show it, so the two can be matched.
static std::string ThreadName(const SimRecorder* pRecorder, DWORD dwThreadId) {
  // Shown for a thread that was never named. The caller already holds the lock; taking it again
  // here would deadlock.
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
    // Only the first item goes without a space: 16 and 47 become "10 2F".
    snprintf(item, sizeof(item), "%s%X", text.empty() ? "" : " ", (unsigned)value);
    text += item;
  }
  return text;
}

std::string SimRecordFormatTimeline(const SimRecorder* pRecorder) {
  if (pRecorder == nullptr) return {};
  std::lock_guard guard(pRecorder->lock);
  std::string out;
  char piece[64];
  for (const SimCall& call : CallsFromLocked(pRecorder, 0)) {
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
