// Slots 19 and 20 (HidD_GetPreparsedData, HidD_FreePreparsedData) and 24, 25, 27 and
// 29 (HidP_GetCaps, HidP_GetButtonCaps, HidP_GetUsages, HidP_UnsetUsages) of the
// simulated host, over the parser of sim/hid. The preparsed data of a handle is made
// from the report descriptor its collection answers. On Windows the slots keep the
// system's functions (a host there installs them itself).
#include <vector>

#include "HidClassIoctl.h"
#include "HidParse.h"
#include "HidPreparsed.h"
#include "SimHost.h"

#ifndef _WIN32
namespace {

// The HID slots below run between a SimHostRecordBegin and a SimHostRecordEnd on the current host,
// so the timeline holds their arguments and result. SimHostHidGetPreparsedData turns a device's
// report descriptor into a block made by simhid, and the caller passes that pointer back to the
// caps and usage slots. These look up the collection behind the pointer and leave the real work to
// simhid. SimHidFreePreparsedData gives the block back. SimPlugHidInstall puts the functions into
// the host's API table.
ULONGLONG Arg(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

// The collection a thread asked for last, kept while no preparsed data was made or
// freed since: each key report asks for its keyboard's two or three times.
const simhid::Collection* CollectionOf(const void* pPreparsedData) {
  struct Last {
    const void* pData;
    uint64_t changes;
    const simhid::Collection* pCollection;
  };
  thread_local Last last{nullptr, 0, nullptr};
  // Read before the lookup: a change after it leaves the answer unkept.
  const uint64_t changes = simhid::PreparsedDataChanges();
  if (last.pData != pPreparsedData || last.changes != changes || last.pCollection == nullptr)
    last = {pPreparsedData, changes, simhid::PreparsedCollection(pPreparsedData)};
  return last.pCollection;
}

}  // namespace

// Stores NULL through ppPreparsedData when the request or the parsing fails, so the caller never
// keeps a stale pointer. With a null ppPreparsedData the device is not asked at all, since a block
// made then could not be handed over or freed.
BOOLEAN WINAPI SimHostHidGetPreparsedData(HANDLE hDevice, PVOID* ppPreparsedData) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidD_GetPreparsedData", {Arg(hDevice)});
  PVOID pData = nullptr;
  std::vector<BYTE> descriptor(SIM_HID_MAX_DESCRIPTOR_SIZE);
  DWORD returned = 0;
  // Waits for the answer even on an overlapped handle, as the platform's function does.
  if (ppPreparsedData != nullptr &&
      DeviceIoControl(hDevice, SIM_HID_IOCTL_GET_REPORT_DESCRIPTOR, NULL, 0, descriptor.data(),
                      (DWORD)descriptor.size(), &returned, NULL)) {
    // Only the returned bytes are parsed; the rest of the buffer is zero fill and not part of the
    // descriptor.
    pData = simhid::CreatePreparsedData(descriptor.data(), returned);
    // The request itself succeeded on this path, so a descriptor that yields no block needs an
    // error code of its own.
    if (pData == nullptr) SetLastError(ERROR_GEN_FAILURE);
  }
  if (ppPreparsedData != nullptr) *ppPreparsedData = pData;
  SimHostRecordEnd(pHost, seq, Arg(pData));
  return pData != nullptr;
}

namespace {

BOOLEAN WINAPI SimHidFreePreparsedData(PVOID pPreparsedData) {
  SimHost* pHost = SimHostCurrent();
  // The pointer is recorded as a plain number, so the record stays readable after the block is
  // gone.
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidD_FreePreparsedData", {Arg(pPreparsedData)});
  BOOLEAN bFreed = simhid::FreePreparsedData(pPreparsedData);
  SimHostRecordEnd(pHost, seq, bFreed);
  return bFreed;
}

HIDSTATUS WINAPI SimHidGetCaps(PVOID pPreparsedData, tHidCaps* pCaps) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidP_GetCaps", {Arg(pPreparsedData), Arg(pCaps)});
  const simhid::Collection* pCollection = simhid::PreparsedCollection(pPreparsedData);
  HIDSTATUS status =
      pCollection != nullptr ? simhid::GetCaps(*pCollection, pCaps) : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
  // The cast keeps the recorded result at 32 bits. A negative status widened directly would be
  // sign-extended, and C0000001 would show as FFFFFFFFC0000001.
  SimHostRecordEnd(pHost, seq, (ULONG)status);
  return status;
}

HIDSTATUS WINAPI SimHidGetButtonCaps(ULONG ulReportType, tHidButtonCaps* pButtonCaps, PUSHORT pusLength,
                                     PVOID pPreparsedData) {
  SimHost* pHost = SimHostCurrent();
  // The length is read before the call because simhid gets the same pointer and may overwrite it;
  // the record thus shows the caller's value, or 0 for a null pointer.
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidP_GetButtonCaps",
                                 {ulReportType, Arg(pButtonCaps), pusLength != nullptr ? *pusLength : 0u,
                                  Arg(pPreparsedData)});
  const simhid::Collection* pCollection = simhid::PreparsedCollection(pPreparsedData);
  HIDSTATUS status = pCollection != nullptr
                         ? simhid::GetButtonCaps(*pCollection, ulReportType, pButtonCaps, pusLength)
                         : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
  SimHostRecordEnd(pHost, seq, (ULONG)status);
  return status;
}

// HidP_GetUsages and HidP_UnsetUsages: the same arguments, recorded alike. Link
// collections are not told apart: every button of the collection counts.
typedef HIDSTATUS (*tUsagesOperation)(const simhid::Collection&, ULONG, USHORT, USHORT*, ULONG*, char*, ULONG);

template <const char* kName, tUsagesOperation kOperation>
HIDSTATUS WINAPI SimHidUsages(ULONG ulReportType, USHORT usUsagePage, USHORT usLinkCollection, PUSHORT pUsageList,
                              PULONG pulUsageLength, PVOID pPreparsedData, char* pReport, ULONG ulReportLength) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, kName,
                                 {ulReportType, usUsagePage, usLinkCollection, Arg(pPreparsedData), ulReportLength});
  const simhid::Collection* pCollection = CollectionOf(pPreparsedData);
  HIDSTATUS status = pCollection != nullptr ? kOperation(*pCollection, ulReportType, usUsagePage, pUsageList,
                                                         pulUsageLength, pReport, ulReportLength)
                                            : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
  SimHostRecordEnd(pHost, seq, (ULONG)status);
  return status;
}

// These are named arrays because a string literal cannot be a template argument.
constexpr char kGetUsages[] = "HidP_GetUsages";
constexpr char kUnsetUsages[] = "HidP_UnsetUsages";

}  // namespace
#endif

void SimPlugHidInstall(SimHost* pHost) {
#ifndef _WIN32
  tDevMgrApi& api = pHost->api;
  api.pHidD_GetPreparsedData = SimHostHidGetPreparsedData;
  api.pHidD_FreePreparsedData = SimHidFreePreparsedData;
  api.pHidP_GetCaps = SimHidGetCaps;
  api.pHidP_GetButtonCaps = SimHidGetButtonCaps;
  api.pHidP_GetUsages = SimHidUsages<kGetUsages, simhid::GetUsages>;
  api.pHidP_UnsetUsages = SimHidUsages<kUnsetUsages, simhid::UnsetUsages>;
#else
  (void)pHost;
#endif
}

// The slots stay filled; there is no state per host to release here.
void SimPlugHidRemove(SimHost*) {}

// Takes no host: the count is the one simhid keeps, not one per host.
size_t SimHostLivePreparsedData() { return simhid::LivePreparsedDataCount(); }
