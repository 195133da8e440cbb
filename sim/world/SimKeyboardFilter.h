// The maker's USB keyboard filter driver of the simulated world, one instance per
// keyboard filter interface, served at "\\.\QUSBKBD" followed by the interface path
// without its first seven characters, in upper case. It answers:
//   0x22240C, 4 bytes: the product id;
//   0x222404, 1 byte: 1 starts key notifications, 0 stops them;
//   0x222408, 5 bytes: the key-report read, pending until a report arrives;
//   0x222408, 24 bytes: the command block; request 31 (get F-Lock) answers the
//            F-Lock state in the value byte at offset 6;
//   0x222414, 16 bytes: the vendor request (setup packet 0x40, 0x02, 0x001A,
//            wIndex 0 or 1, wLength 0; the 4-byte buffer at the address is read),
//            which sets the F-Lock state to wIndex.
// Anything else fails with ERROR_INVALID_PARAMETER (87). Every request is in the
// driver's history, and the driver's scripts and switches (SimDriver.h) come first.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SimDriver.h"
#include "SimPnp.h"

namespace simpnp {

#define SIM_KBDFLT_IOCTL_NOTIFICATIONS 0x222404u
#define SIM_KBDFLT_IOCTL_READ 0x222408u
#define SIM_KBDFLT_IOCTL_PRODUCT_ID 0x22240Cu
#define SIM_KBDFLT_IOCTL_VENDOR_REQUEST 0x222414u
#define SIM_KBDFLT_KEY_REPORT_SIZE 5u
#define SIM_KBDFLT_COMMAND_SIZE 24u
#define SIM_KBDFLT_VENDOR_REQUEST_SIZE 16u
#define SIM_KBDFLT_REQUEST_GET_FLOCK 31u

// A key report as the filter hands it on: Length (5), Id, three data bytes.
using KeyReport = std::array<uint8_t, SIM_KBDFLT_KEY_REPORT_SIZE>;
KWIN32_TESTAPI KeyReport MakeKeyReport(uint8_t id, uint8_t data0, uint8_t data1 = 0, uint8_t data2 = 0);

struct KeyboardFilter;

// The filter of a keyboard filter interface; NULL for an unknown interface. A second
// call for the same interface returns the same filter.
KWIN32_TESTAPI KeyboardFilter* AddKeyboardFilter(InterfaceId filterInterface, uint32_t productId);
KWIN32_TESTAPI KeyboardFilter* KeyboardFilterOf(InterfaceId filterInterface);
// "\\.\QUSBKBD" + the path from its eighth character on, upper case ("" when shorter).
KWIN32_TESTAPI std::string KeyboardFilterPath(const std::string& interfacePath);
KWIN32_TESTAPI simdrv::Driver* KeyboardFilterDriver(KeyboardFilter* filter);

// Key reports: delivered to the pending read, or queued in order when none is
// pending; while notifications are off the report is not delivered and is kept in
// the dropped list. False when it was dropped.
KWIN32_TESTAPI bool PushKeyReport(KeyboardFilter* filter, const KeyReport& report);
KWIN32_TESTAPI std::vector<KeyReport> DroppedKeyReports(KeyboardFilter* filter);
KWIN32_TESTAPI size_t QueuedKeyReports(KeyboardFilter* filter);
KWIN32_TESTAPI bool KeyNotificationsOn(KeyboardFilter* filter);

KWIN32_TESTAPI void SetKeyboardFLock(KeyboardFilter* filter, uint8_t state);
KWIN32_TESTAPI uint8_t KeyboardFLock(KeyboardFilter* filter);
KWIN32_TESTAPI void SetKeyboardProductId(KeyboardFilter* filter, uint32_t productId);

// One accepted vendor request: its wIndex and the value read at its address.
struct VendorRequest {
  uint16_t wIndex;
  uint32_t data;
};
KWIN32_TESTAPI std::vector<VendorRequest> KeyboardVendorRequests(KeyboardFilter* filter);

namespace detail {
// Called by Reset: every filter goes.
void ResetKeyboardFilters();
}  // namespace detail

}  // namespace simpnp
