// Report descriptors of the simulated world's HID collections, by kind and by the
// name scenarios use. Each is one top-level collection with report ids. Plain data:
// the Windows runner hands the same descriptors to the test bus's HID collections.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#define KWIN32_TESTAPI
#else
#include "kwin32/testing.h"
#endif

namespace simpnp {

enum class HidCollectionKind {
  BootKeyboard,        // keyboard page, not consumer control (report id 1, 9 bytes)
  ConsumerControl,     // 16-bit consumer array and 8-bit button array (report id 2, 4 bytes)
  ConsumerBitmap,      // sixteen one-bit consumer usages and eight one-bit buttons (report id 2, 4 bytes)
  ConsumerValuesOnly,  // consumer control with value fields only (report id 2, 4 bytes)
  ConsumerLongReport,  // three consumer entries and a button entry (report id 2, 8 bytes)
  Vendor,              // a vendor-defined collection (report id 3, 4 bytes)
};

constexpr uint8_t kBootKeyboardReportId = 1;
constexpr uint8_t kConsumerReportId = 2;
constexpr uint8_t kVendorReportId = 3;

KWIN32_TESTAPI const std::vector<uint8_t>& HidDescriptor(HidCollectionKind kind);
// "boot-keyboard", "consumer", "consumer-bitmap", "consumer-values", "consumer-long", "vendor".
KWIN32_TESTAPI const char* HidCollectionName(HidCollectionKind kind);
KWIN32_TESTAPI bool HidCollectionByName(const std::string& name, HidCollectionKind* pKind);

}  // namespace simpnp
