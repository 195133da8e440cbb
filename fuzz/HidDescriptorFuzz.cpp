// Report descriptors for the simulated host's parser, with an input report read
// and cleared through the parsed collection. Input: a 16-bit descriptor length,
// the descriptor, then the report bytes.
#include <algorithm>
#include <set>
#include <vector>

#include "FuzzCheck.h"
#include "HidParse.h"
#include "HidPreparsed.h"

namespace {

// A field's elements lie inside the report the collection says it has.
void CheckLayout(const simhid::Collection& c) {
  uint32_t reportBits = (uint32_t)c.inputReportByteLength * 8;
  for (const simhid::Field& f : c.inputs) {
    KESTREL_FUZZ_CHECK(f.bitSize >= 1 && f.bitSize <= 32);
    KESTREL_FUZZ_CHECK(f.bitOffset >= 8);
    KESTREL_FUZZ_CHECK(f.count == 0 || f.bitOffset + (uint32_t)f.bitSize * f.count <= reportBits);
    KESTREL_FUZZ_CHECK(!c.usesReportIds || f.reportId != 0);
    KESTREL_FUZZ_CHECK(f.linkCollection < c.linkCollectionNodes);
  }
}

void CheckButtonCaps(const simhid::Collection& c) {
  USHORT count = 0;
  HIDSTATUS status = simhid::GetButtonCaps(c, KESTREL_HIDP_INPUT, nullptr, &count);
  if (status == KESTREL_HIDP_STATUS_USAGE_NOT_FOUND) return;
  KESTREL_FUZZ_CHECK(count == 0);
  std::vector<tHidButtonCaps> caps(c.inputButtonCaps);
  count = c.inputButtonCaps;
  status = simhid::GetButtonCaps(c, KESTREL_HIDP_INPUT, caps.data(), &count);
  // The capability count the collection gives is the number of records there are.
  KESTREL_FUZZ_CHECK(status == KESTREL_HIDP_STATUS_SUCCESS);
  KESTREL_FUZZ_CHECK(count == c.inputButtonCaps);
}

// An array entry can be cleared only where some value of its width is outside its
// logical range; otherwise every value it can hold names a usage (as on the platform).
bool ClearablePage(const simhid::Collection& c, USHORT page) {
  for (const simhid::Field& f : c.inputs) {
    if (!f.isArray || f.usagePage != page || f.isConstant || f.logicalMin > 0) continue;
    if (f.bitSize < 32 && (int64_t)f.logicalMax + 1 >= (int64_t)1 << f.bitSize) return false;
  }
  return true;
}

// Every usage found on a page can be cleared, and then no field reports it any more.
void CheckUsages(const simhid::Collection& c, std::vector<char>& report) {
  std::set<USHORT> pages;
  for (const simhid::Field& f : c.inputs)
    if (f.isButton && !f.isConstant) pages.insert(f.usagePage);
  std::vector<USHORT> list(report.size() * 8 + 1);
  for (USHORT page : pages) {
    ULONG length = (ULONG)list.size();
    HIDSTATUS status =
        simhid::GetUsages(c, KESTREL_HIDP_INPUT, page, list.data(), &length, report.data(), (ULONG)report.size());
    if (status != KESTREL_HIDP_STATUS_SUCCESS) {
      KESTREL_FUZZ_CHECK(status == KESTREL_HIDP_STATUS_INCOMPATIBLE_REPORT_ID);
      continue;
    }
    KESTREL_FUZZ_CHECK(length <= list.size());
    for (ULONG i = 0; i < length; ++i) KESTREL_FUZZ_CHECK(list[i] != 0);
    ULONG unset = length;
    status = simhid::UnsetUsages(c, KESTREL_HIDP_INPUT, page, list.data(), &unset, report.data(), (ULONG)report.size());
    KESTREL_FUZZ_CHECK(status == KESTREL_HIDP_STATUS_SUCCESS);
    ULONG after = (ULONG)list.size();
    status = simhid::GetUsages(c, KESTREL_HIDP_INPUT, page, list.data(), &after, report.data(), (ULONG)report.size());
    KESTREL_FUZZ_CHECK(status == KESTREL_HIDP_STATUS_SUCCESS);
    KESTREL_FUZZ_CHECK(after == 0 || !ClearablePage(c, page));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t descriptorSize = std::min<size_t>((size_t)data[0] | (size_t)data[1] << 8, size - 2);
  std::vector<uint8_t> descriptor(data + 2, data + 2 + descriptorSize);
  std::vector<uint8_t> bytes(data + 2 + descriptorSize, data + size);
  size_t liveBefore = simhid::LivePreparsedDataCount();
  void* pPreparsed = simhid::CreatePreparsedData(descriptor.data(), descriptor.size());
  if (pPreparsed == nullptr) return 0;
  const simhid::Collection* pCollection = simhid::PreparsedCollection(pPreparsed);
  KESTREL_FUZZ_CHECK(pCollection != nullptr);
  const simhid::Collection& c = *pCollection;
  CheckLayout(c);
  tHidCaps caps;
  KESTREL_FUZZ_CHECK(simhid::GetCaps(c, &caps) == KESTREL_HIDP_STATUS_SUCCESS);
  CheckButtonCaps(c);
  if (c.inputReportByteLength != 0) {
    std::vector<char> report(c.inputReportByteLength, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
    CheckUsages(c, report);
  }
  KESTREL_FUZZ_CHECK(simhid::FreePreparsedData(pPreparsed));
  KESTREL_FUZZ_CHECK(simhid::LivePreparsedDataCount() == liveBefore);
  return 0;
}
