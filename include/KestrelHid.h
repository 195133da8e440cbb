// The platform's HID parsing interface as the host hands it on (slots 19, 20, 24,
// 25, 27 and 29 of the host interface record): status codes, report types, the
// capability records and the function types. Layouts are binding and checked below.
#pragma once
#include <cstddef>
#include "KestrelPlatform.h"

// Status values: severity in bits 28-31, facility 0x11, code in the low word.
typedef LONG HIDSTATUS;
#define KESTREL_HIDP_STATUS_SUCCESS ((HIDSTATUS)0x00110000)
#define KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA ((HIDSTATUS)0xC0110001)
#define KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE ((HIDSTATUS)0xC0110002)
#define KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH ((HIDSTATUS)0xC0110003)
#define KESTREL_HIDP_STATUS_USAGE_NOT_FOUND ((HIDSTATUS)0xC0110004)
#define KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL ((HIDSTATUS)0xC0110007)
#define KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID ((HIDSTATUS)0xC011000A)
#define KESTREL_HIDP_STATUS_BUTTON_NOT_PRESSED ((HIDSTATUS)0xC011000F)
// Success and informational values have bit 31 clear.
#define KESTREL_HID_SUCCESS(status) ((HIDSTATUS)(status) >= 0)

// Report types (an enumeration of the platform: 32 bits wide).
#define KESTREL_HIDP_INPUT 0u
#define KESTREL_HIDP_OUTPUT 1u
#define KESTREL_HIDP_FEATURE 2u

// Usage pages and usages the module looks for.
#define KESTREL_HID_PAGE_GENERIC_DESKTOP 0x01u
#define KESTREL_HID_PAGE_KEYBOARD 0x07u
#define KESTREL_HID_PAGE_BUTTON 0x09u
#define KESTREL_HID_PAGE_CONSUMER 0x0Cu
#define KESTREL_HID_USAGE_CONSUMER_CONTROL 0x01u

// The collection's capabilities (64 bytes).
typedef struct tHidCaps {
  USHORT Usage;
  USHORT UsagePage;
  USHORT InputReportByteLength;  // with the report-id byte
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
} tHidCaps;

// One button capability (72 bytes); the usage part is a range or a single usage.
typedef struct tHidButtonCaps {
  USHORT UsagePage;
  UCHAR ReportID;
  BOOLEAN IsAlias;
  USHORT BitField;
  USHORT LinkCollection;
  USHORT LinkUsage;
  USHORT LinkUsagePage;
  BOOLEAN IsRange;
  BOOLEAN IsStringRange;
  BOOLEAN IsDesignatorRange;
  BOOLEAN IsAbsolute;
  ULONG Reserved[10];
  USHORT UsageMin;  // the usage itself when IsRange is FALSE
  USHORT UsageMax;
  USHORT StringMin;
  USHORT StringMax;
  USHORT DesignatorMin;
  USHORT DesignatorMax;
  USHORT DataIndexMin;
  USHORT DataIndexMax;
} tHidButtonCaps;

typedef HIDSTATUS(WINAPI* PFN_HidP_GetCaps)(PVOID pPreparsedData, tHidCaps* pCaps);
typedef HIDSTATUS(WINAPI* PFN_HidP_GetButtonCaps)(ULONG ulReportType, tHidButtonCaps* pButtonCaps,
                                                  PUSHORT pusButtonCapsLength, PVOID pPreparsedData);
typedef HIDSTATUS(WINAPI* PFN_HidP_GetUsages)(ULONG ulReportType, USHORT usUsagePage, USHORT usLinkCollection,
                                              PUSHORT pUsageList, PULONG pulUsageLength, PVOID pPreparsedData,
                                              char* pReport, ULONG ulReportLength);
typedef PFN_HidP_GetUsages PFN_HidP_UnsetUsages;

static_assert(sizeof(tHidCaps) == 64);
static_assert(offsetof(tHidCaps, Usage) == 0);
static_assert(offsetof(tHidCaps, UsagePage) == 2);
static_assert(offsetof(tHidCaps, InputReportByteLength) == 4);
static_assert(offsetof(tHidCaps, NumberLinkCollectionNodes) == 44);
static_assert(offsetof(tHidCaps, NumberInputButtonCaps) == 46);
static_assert(offsetof(tHidCaps, NumberInputValueCaps) == 48);
static_assert(offsetof(tHidCaps, NumberFeatureDataIndices) == 62);
static_assert(sizeof(tHidButtonCaps) == 72);
static_assert(offsetof(tHidButtonCaps, ReportID) == 2);
static_assert(offsetof(tHidButtonCaps, BitField) == 4);
static_assert(offsetof(tHidButtonCaps, LinkCollection) == 6);
static_assert(offsetof(tHidButtonCaps, IsRange) == 12);
static_assert(offsetof(tHidButtonCaps, IsAbsolute) == 15);
static_assert(offsetof(tHidButtonCaps, UsageMin) == 56);
static_assert(offsetof(tHidButtonCaps, DataIndexMax) == 70);
