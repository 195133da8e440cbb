/*
 * Answers capability and button queries over an already parsed Collection, and switches buttons
 * off inside a caller's input report. GetUsages and UnsetUsages pass the same argument checks
 * first, then walk the fields of the requested page whose report id equals byte 0 of the report,
 * reading each element by its bit position. An array element names its usage by its value, a
 * variable element by its place in the field. No state is kept between calls; results go into the
 * caller's buffers.
 */
#include "HidParse.h"

#include <cstring>

namespace simhid {

namespace {

// Byte by byte, since every element of every key report is read here; only the
// bytes the bits lie in are touched. A value holds 32 bits: a longer element reads
// as its low 32.
uint32_t ReadBits(const char* pReport, uint32_t bitOffset, uint16_t bitSize) {
  // With at most 32 bits and a shift of at most 7, the window spans no more than five bytes, hence
  // the 64-bit accumulator. Bit offset 12 with size 8 gives first 1, shift 4 and two bytes read.
  const uint32_t bits = bitSize < 32 ? bitSize : 32;
  if (bits == 0) return 0;
  const uint32_t first = bitOffset / 8;
  const uint32_t shift = bitOffset % 8;
  const uint32_t bytes = (shift + bits + 7) / 8;
  uint64_t window = 0;
  for (uint32_t b = 0; b < bytes; ++b) window |= (uint64_t)(unsigned char)pReport[first + b] << (8 * b);
  return (uint32_t)((window >> shift) & ((1ull << bits) - 1));
}

// Works bit by bit through a mask, so that neighbouring fields sharing a byte keep their bits.
void WriteBits(char* pReport, uint32_t bitOffset, uint16_t bitSize, uint32_t value) {
  for (uint16_t i = 0; i < bitSize; ++i) {
    uint32_t bit = bitOffset + i;
    unsigned char mask = (unsigned char)(1u << (bit % 8));
    unsigned char& byte = reinterpret_cast<unsigned char&>(pReport[bit / 8]);
    byte = ((value >> i) & 1u) ? (unsigned char)(byte | mask) : (unsigned char)(byte & ~mask);
  }
}

// Elements lie back to back: with bitOffset 24 and bitSize 8, element 2 starts at bit 40, the
// start of byte 5.
uint32_t ElementBit(const Field& f, uint32_t element) { return f.bitOffset + element * f.bitSize; }

// Both sides are compared as 64-bit signed numbers; in 32 bits a negative logicalMin would be
// converted to a huge unsigned one.
bool InRange(const Field& f, uint32_t value) {
  return (int64_t)value >= f.logicalMin && (int64_t)value <= f.logicalMax;
}

// The usage an array entry holds; 0 (no usage on any page) for the null value.
uint16_t ArrayEntryUsage(const Field& f, uint32_t value) {
  if (!InRange(f, value)) return 0;
  return FieldUsage(f, (uint32_t)((int64_t)value - f.logicalMin));
}

// The first value outside the logical range that fits the entry.
uint32_t ArrayNullValue(const Field& f) {
  // A range of 1..101 leaves 0 free as the null value; a range of 0..101 gives 102, which an 8-bit
  // entry can hold.
  if (f.logicalMin > 0) return 0;
  uint64_t above = (uint64_t)((int64_t)f.logicalMax + 1);
  return f.bitSize < 32 && above >= (1ull << f.bitSize) ? 0 : (uint32_t)above;
}

bool IsButtonOfPage(const Field& f, USHORT usPage) { return f.isButton && !f.isConstant && f.usagePage == usPage; }

bool FieldNamesUsage(const Field& f, USHORT usage) {
  // A range names usageMin..usageMax: no walk through a page of a thousand usages
  // for every key report (a reversed range still takes the walk, which says what
  // its elements read as).
  if (f.isRange && f.usageMin <= f.usageMax) return usage >= f.usageMin && usage <= f.usageMax;
  for (uint32_t i = 0, n = FieldUsageCount(f); i < n; ++i)
    if (FieldUsage(f, i) == usage) return true;
  return false;
}

// The checks both usage functions make first, in the platform's order.
HIDSTATUS CheckUsagesCall(const Collection& c, ULONG ulReportType, const USHORT* pList, const ULONG* pulLength,
                          const char* pReport, ULONG ulReportLength) {
  if (ulReportType != KESTREL_HIDP_INPUT) return KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE;
  if (pReport == nullptr) return kStatusNull;
  // Refusing length 0 also covers a collection without input fields, and ensures that byte 0, read
  // later as the report id, lies inside the report.
  if (ulReportLength != c.inputReportByteLength || ulReportLength == 0) return KESTREL_HIDP_STATUS_INVALID_REPORT_LENGTH;
  // A null list passes only with length 0, which lets a caller ask GetUsages how many usages are
  // on.
  if (pulLength == nullptr || (pList == nullptr && *pulLength != 0)) return kStatusNull;
  return KESTREL_HIDP_STATUS_SUCCESS;
}

uint8_t ReportIdOf(const char* pReport) { return (uint8_t)pReport[0]; }

}  // namespace

HIDSTATUS GetCaps(const Collection& c, tHidCaps* pCaps) {
  if (pCaps == nullptr) return kStatusNull;
  memset(pCaps, 0, sizeof(*pCaps));
  pCaps->Usage = c.usage;
  pCaps->UsagePage = c.usagePage;
  pCaps->InputReportByteLength = c.inputReportByteLength;
  pCaps->NumberLinkCollectionNodes = c.linkCollectionNodes;
  pCaps->NumberInputButtonCaps = c.inputButtonCaps;
  pCaps->NumberInputValueCaps = c.inputValueCaps;
  pCaps->NumberInputDataIndices = c.inputDataIndices;
  return KESTREL_HIDP_STATUS_SUCCESS;
}

HIDSTATUS GetButtonCaps(const Collection& c, ULONG ulReportType, tHidButtonCaps* pCaps, USHORT* pusLength) {
  if (ulReportType != KESTREL_HIDP_INPUT) return KESTREL_HIDP_STATUS_INVALID_REPORT_TYPE;
  if (pusLength == nullptr || (pCaps == nullptr && *pusLength != 0)) return kStatusNull;
  USHORT capacity = *pusLength;
  USHORT written = 0;
  uint32_t total = 0;
  // Counts every record but stores only while there is room, so a null pCaps with capacity 0 is
  // never written through.
  auto add = [&](const Field& f, bool isRange, USHORT usageMin, USHORT usageMax, USHORT dataIndex) {
    ++total;
    if (written >= capacity) return;
    tHidButtonCaps& cap = pCaps[written++];
    memset(&cap, 0, sizeof(cap));
    cap.UsagePage = f.usagePage;
    cap.ReportID = f.reportId;
    // An absolute variable field gives 0x02, a relative one 0x06, an absolute array 0.
    cap.BitField = (USHORT)((f.isConstant ? 0x01 : 0) | (f.isArray ? 0 : 0x02) | (f.isAbsolute ? 0 : 0x04));
    cap.LinkCollection = f.linkCollection;
    cap.LinkUsage = f.linkUsage;
    cap.LinkUsagePage = f.linkUsagePage;
    cap.IsRange = isRange;
    cap.IsAbsolute = f.isAbsolute;
    cap.UsageMin = usageMin;
    cap.UsageMax = usageMax;
    cap.DataIndexMin = dataIndex;
    cap.DataIndexMax = isRange ? f.dataIndexMax : dataIndex;
  };
  for (const Field& f : c.inputs) {
    if (!f.isButton || f.isConstant) continue;
    if (f.isRange) {
      add(f, true, f.usageMin, f.usageMax, f.dataIndexMin);
    } else {
      // A usage list gives one record per usage: three usages with dataIndexMin 8 get data indices
      // 8, 9 and 10.
      for (size_t i = 0; i < f.usages.size(); ++i)
        add(f, false, f.usages[i], 0, (USHORT)(f.dataIndexMin + i));
    }
  }
  *pusLength = written;
  if (total == 0) return KESTREL_HIDP_STATUS_USAGE_NOT_FOUND;
  return total > capacity ? KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL : KESTREL_HIDP_STATUS_SUCCESS;
}

HIDSTATUS GetUsages(const Collection& c, ULONG ulReportType, USHORT usPage, USHORT* pList, ULONG* pulLength,
                    char* pReport, ULONG ulReportLength) {
  HIDSTATUS status = CheckUsagesCall(c, ulReportType, pList, pulLength, pReport, ulReportLength);
  if (!KESTREL_HID_SUCCESS(status)) return status;
  // These two flags separate a page that no button field has from one whose fields all belong to
  // other reports. In both cases *pulLength is left as the caller set it.
  bool pageExists = false;
  bool pageInReport = false;
  ULONG capacity = *pulLength;
  ULONG found = 0;
  for (const Field& f : c.inputs) {
    if (!IsButtonOfPage(f, usPage)) continue;
    pageExists = true;
    if (f.reportId != ReportIdOf(pReport)) continue;
    pageInReport = true;
    for (uint32_t e = 0; e < f.count; ++e) {
      uint32_t value = ReadBits(pReport, ElementBit(f, e), f.bitSize);
      USHORT usage = f.isArray ? ArrayEntryUsage(f, value) : (value != 0 ? FieldUsage(f, e) : 0);
      if (usage == 0) continue;
      // Counting goes on past the capacity, so a list that is too short still yields the full
      // number needed.
      if (found < capacity) pList[found] = usage;
      ++found;
    }
  }
  if (!pageExists) return KESTREL_HIDP_STATUS_USAGE_NOT_FOUND;
  if (!pageInReport) return KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
  *pulLength = found;
  return found > capacity ? KESTREL_HIDP_STATUS_BUFFER_TOO_SMALL : KESTREL_HIDP_STATUS_SUCCESS;
}

HIDSTATUS UnsetUsages(const Collection& c, ULONG ulReportType, USHORT usPage, USHORT* pList, ULONG* pulLength,
                      char* pReport, ULONG ulReportLength) {
  HIDSTATUS status = CheckUsagesCall(c, ulReportType, pList, pulLength, pReport, ulReportLength);
  if (!KESTREL_HID_SUCCESS(status)) return status;
  for (ULONG i = 0; i < *pulLength; ++i) {
    USHORT usage = pList[i];
    // The result moves from not found, to found only under another report id, to not pressed, to
    // success. A field of another report therefore never hides a "not pressed" from an earlier
    // field.
    HIDSTATUS result = KESTREL_HIDP_STATUS_USAGE_NOT_FOUND;
    for (const Field& f : c.inputs) {
      if (!IsButtonOfPage(f, usPage) || usage == 0 || !FieldNamesUsage(f, usage)) continue;
      if (f.reportId != ReportIdOf(pReport)) {
        if (result == KESTREL_HIDP_STATUS_USAGE_NOT_FOUND) result = KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID;
        continue;
      }
      result = KESTREL_HIDP_STATUS_BUTTON_NOT_PRESSED;
      for (uint32_t e = 0; e < f.count; ++e) {
        uint32_t bit = ElementBit(f, e);
        uint32_t value = ReadBits(pReport, bit, f.bitSize);
        if (f.isArray && ArrayEntryUsage(f, value) == usage) {
          // The entry is overwritten where it stands and the others are not shifted. Only the
          // first match is cleared, so a usage held by two entries stays on in the second.
          WriteBits(pReport, bit, f.bitSize, ArrayNullValue(f));
          result = KESTREL_HIDP_STATUS_SUCCESS;
          break;
        }
        if (!f.isArray && value != 0 && FieldUsage(f, e) == usage) {
          WriteBits(pReport, bit, f.bitSize, 0);
          result = KESTREL_HIDP_STATUS_SUCCESS;
          break;
        }
      }
      if (result == KESTREL_HIDP_STATUS_SUCCESS) break;
    }
    // With 4, 5 and 6 listed and 5 not pressed, 4 is already off, 6 is untouched and *pulLength
    // becomes 1.
    if (!KESTREL_HID_SUCCESS(result)) {
      *pulLength = i;
      return result;
    }
  }
  return KESTREL_HIDP_STATUS_SUCCESS;
}

}  // namespace simhid
