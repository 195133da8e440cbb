// The host's call recorder: every call the module makes into the host (and every
// call the host makes into the module), in the order in which they began, with
// arguments, result and thread. Tests assert on it; the demo prints it.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#ifndef _WIN32
#include "kwin32/lock.h"
#endif

#include "KestrelPlatform.h"
#include "SimCallStore.h"

enum SimCallDirection {
  SIM_CALL_TO_HOST = 0,    // the module called a host slot or entry
  SIM_CALL_TO_MODULE = 1,  // the host called an export or a callback of the module
  SIM_CALL_NOTE = 2,       // something the host itself reports (leaked lock, forced stop)
};

#define SIM_CALL_MAX_ARGS 8
#define SIM_CALL_MAX_DATA 256u

struct SimCall {
  ULONG ulSequence;                     // 1, 2, 3 ... in order of entry
  SimCallDirection direction;
  std::string operation;                // slot or export name, e.g. "DeviceCreate"
  ULONGLONG args[SIM_CALL_MAX_ARGS];    // the arguments in the order of the call
  ULONG ulArgCount;
  ULONGLONG result;                     // valid once bDone
  BOOL bDone;
  DWORD dwThreadId;
  std::vector<ULONG> functions;         // DeviceShow: the function list, terminator excluded
  std::vector<ULONG> events;            // DeviceShow: the event list, terminator excluded
  std::string detail;                   // free text for the timeline (names, notes)
  std::vector<BYTE> data;               // a block the call carried (event data, send-input request)
};

struct SimRecorder {
#ifdef _WIN32
  mutable std::mutex lock;
#else
  // Every host call takes it twice: the layer's lock, cheaper than a std::mutex.
  mutable kwin32::Lock lock;
#endif
  SimCallStore calls;  // raw records; readers get SimCall copies
  ULONG ulNextSequence = 1;
  // Thread names shown by the timeline ("host", "window", "work-items", ...).
  std::vector<std::pair<DWORD, std::string>> threadNames;
};

// Starts a record; returns its sequence number, which SimRecordEnd completes.
ULONG SimRecordBegin(SimRecorder* pRecorder, SimCallDirection direction, const char* pOperation,
                     std::initializer_list<ULONGLONG> args, const char* pDetail = nullptr);
void SimRecordEnd(SimRecorder* pRecorder, ULONG ulSequence, ULONGLONG result);
// Adds the function and event lists to a record (DeviceShow).
void SimRecordLists(SimRecorder* pRecorder, ULONG ulSequence, const std::vector<ULONG>& functions,
                    const std::vector<ULONG>& events);
// Adds a copy of the block a call carried (at most SIM_CALL_MAX_DATA bytes).
void SimRecordData(SimRecorder* pRecorder, ULONG ulSequence, const void* pData, ULONG ulSize);
// The record's detail is made by pFormat from the record's values when it is read,
// instead of being formatted while the call runs.
void SimRecordDetailFormatter(SimRecorder* pRecorder, ULONG ulSequence, SimDetailFormatter pFormat);
void SimRecordNameThread(SimRecorder* pRecorder, DWORD dwThreadId, const char* pName);

std::vector<SimCall> SimRecordSnapshot(const SimRecorder* pRecorder);
// The kept records from sequence ulFirst on, in order: a reader that remembers how
// far it has read copies only what is new.
std::vector<SimCall> SimRecordSince(const SimRecorder* pRecorder, ULONG ulFirst);
// The records of one operation from sequence ulFirst on, read as far as the first
// call still running (notes end as they begin): *pReadUpTo becomes the sequence of
// the last record read. A reader that waits for one kind of call copies only those.
std::vector<SimCall> SimRecordEndedOf(const SimRecorder* pRecorder, ULONG ulFirst, const char* pOperation,
                                      ULONG* pReadUpTo);
// Forgets the records before ulSequence that have ended (notes end as they begin),
// so that a long run keeps only what a reader may still look at. A call still
// running stays, and so does everything after it: its end must find it.
void SimRecordDropBefore(SimRecorder* pRecorder, ULONG ulSequence);
void SimRecordClear(SimRecorder* pRecorder);
// Under pRecorder->lock: the kept records not (yet) ended, notes included.
size_t SimRecordUnendedCountLocked(const SimRecorder* pRecorder);
// Readable timeline, one line per call.
std::string SimRecordFormatTimeline(const SimRecorder* pRecorder);
