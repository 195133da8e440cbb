// The HID parsing functions of the simulated host over a parsed collection, with the
// platform's documented statuses. Only input reports are served: output and feature
// reports answer KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE.
#pragma once
#include "HidDescriptor.h"
#include "KestrelHid.h"

namespace simhid {

// A pointer argument the caller left NULL.
constexpr HIDSTATUS kStatusNull = (HIDSTATUS)0x80110001;

HIDSTATUS GetCaps(const Collection& collection, tHidCaps* pCaps);
// Fills at most *pusLength records; *pusLength becomes the number written.
// KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL when more exist, USAGE_NOT_FOUND when none.
HIDSTATUS GetButtonCaps(const Collection& collection, ULONG ulReportType, tHidButtonCaps* pCaps, USHORT* pusLength);
// The usages of the page that are on, in field order; *pulLength becomes their number
// (also when the list is too small, which then holds the first ones).
HIDSTATUS GetUsages(const Collection& collection, ULONG ulReportType, USHORT usPage, USHORT* pList, ULONG* pulLength,
                    char* pReport, ULONG ulReportLength);
// Turns each listed usage off; on a failure *pulLength becomes the index of the usage
// that failed (the ones before it stay off).
HIDSTATUS UnsetUsages(const Collection& collection, ULONG ulReportType, USHORT usPage, USHORT* pList,
                      ULONG* pulLength, char* pReport, ULONG ulReportLength);

}  // namespace simhid
