// The layer's extension interface: what a simulated world (sim/world) plugs into
// the layer, and the only part of the layer it sees beyond the Win32 API. Drivers
// serve device paths and complete requests through it; a device tree feeds the
// SetupDi* enumeration through it and reads the device-notification registrations
// of windows to broadcast to them. The Win32 entry points stay in the layer, so a
// program that links only the layer still gets their answers: no device path
// opens and no interface enumerates until a world installs itself.
#pragma once
#ifdef KESTREL_MODULE_UNIT
#error "module code sees only the Win32 API of the layer"
#endif
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kwin32/testing.h"
#include "kwin32/types.h"

namespace kw {
struct IoRequest;   // one DeviceIoControl, owned by the layer
struct DeviceFile;  // one open of a device path
}  // namespace kw

namespace kwin32 {

using IoRequestRef = std::shared_ptr<kw::IoRequest>;
using DeviceOpenRef = std::shared_ptr<kw::DeviceFile>;

// ---- Drivers behind device paths ----

// A driver as the layer sees it. The layer calls it outside its own locks.
struct DeviceBackend {
  virtual ~DeviceBackend() = default;
  // The request is the driver's until it is completed.
  virtual void StartRequest(const IoRequestRef& request) = 0;
  // A cancel was asked for (CancelIo, the issuing thread ended, the handle closed).
  virtual void CancelRequest(const IoRequestRef& request) = 0;
  // The last handle of an open was closed. Called from the handle table: must not
  // block or take layer locks; the backend cancels the open's requests later
  // (CancelOpenRequests).
  virtual void OpenClosed(const DeviceOpenRef& open) = 0;
};

// CreateFileA hands a device path ("\\.\..." or "\\?\...") to the opener, after its
// own fault injection: INVALID_HANDLE_VALUE with the last error set when nothing
// serves the path. Without an opener every device path fails with
// ERROR_FILE_NOT_FOUND.
using DevicePathOpener = HANDLE (*)(LPCSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                                    DWORD flagsAndAttributes);
KWIN32_TESTAPI void SetDevicePathOpener(DevicePathOpener opener);
// A new handle for an open served by `backend` (nullptr when the table refuses it).
KWIN32_TESTAPI HANDLE CreateDeviceHandle(std::shared_ptr<DeviceBackend> backend, bool overlapped);

// What a driver reads of a request.
KWIN32_TESTAPI DWORD IoRequestCode(const IoRequestRef& request);
KWIN32_TESTAPI DWORD IoRequestThread(const IoRequestRef& request);
KWIN32_TESTAPI DWORD IoRequestOutputSize(const IoRequestRef& request);
// The driver's copy of the buffer: the input, until an answer is written into it.
KWIN32_TESTAPI std::vector<BYTE> IoRequestBuffer(const IoRequestRef& request);
// The same copy into a vector of the caller's, whose room it reuses.
KWIN32_TESTAPI void IoRequestReadBuffer(const IoRequestRef& request, std::vector<BYTE>* into);
KWIN32_TESTAPI DWORD IoRequestBufferSize(const IoRequestRef& request);
KWIN32_TESTAPI bool IoRequestCancelled(const IoRequestRef& request);
// The backend of the open the request was issued on.
KWIN32_TESTAPI DeviceBackend* IoRequestBackend(const IoRequestRef& request);

// Writes into the driver's copy of a pending request. False (nothing written) once
// the request is completed.
KWIN32_TESTAPI bool WriteIoRequest(const IoRequestRef& request, DWORD offset, const void* data, DWORD size);
// Completes a request with a Win32 error (0 = success): copies the answer into the
// caller's buffer on success, sets the OVERLAPPED status and the event. False when
// it was completed already.
KWIN32_TESTAPI bool CompleteIoRequest(const IoRequestRef& request, DWORD error, DWORD bytes);
// The same with a driver's NTSTATUS, which OVERLAPPED.Internal then holds, as on
// Windows; the answer is copied unless the status is an error. DeviceIoControl
// reports the Win32 error the status stands for.
KWIN32_TESTAPI bool CompleteIoRequestStatus(const IoRequestRef& request, NTSTATUS status, DWORD bytes);
// The statuses the simulated drivers complete with.
constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001u);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS kStatusDeviceNotConnected = static_cast<NTSTATUS>(0xC000009Du);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBu);
constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120u);
// Marks a request cancelled; true when it was pending and not cancelled before.
KWIN32_TESTAPI bool MarkCancelRequested(const IoRequestRef& request);
// Asks the backend to cancel every request still pending on the open (the cleanup
// of a closed open).
KWIN32_TESTAPI void CancelOpenRequests(const DeviceOpenRef& open);

// ---- The device tree behind SetupDi* ----

// One device interface as the tree has it.
struct InterfaceEntry {
  uint32_t id = 0;  // never 0; SP_DEVICE_INTERFACE_DATA.Reserved carries it
  GUID interfaceClass{};
  std::string path;
  uint32_t node = 0;  // SP_DEVINFO_DATA.DevInst
  bool present = false;
  DWORD detailError = 0;  // SetupDiGetDeviceInterfaceDetailA fails with it when set
};
// The interfaces of a class (every class when `interfaceClass` is null), present
// ones only when asked, in the tree's stable order. SetupDiGetClassDevsA keeps the
// answer as its set's snapshot. Without a source every set is empty.
using InterfaceSource = std::vector<InterfaceEntry> (*)(const GUID* interfaceClass, bool presentOnly);
KWIN32_TESTAPI void SetInterfaceSource(InterfaceSource source);
// Information sets not destroyed yet (leak checks).
KWIN32_TESTAPI size_t OpenDeviceInfoSetCount();

// ---- Device-notification registrations ----

// A window registered with RegisterDeviceNotificationA and the notify handle of
// that registration, in the order of registration.
struct NotifyRecipient {
  HWND window;
  HDEVNOTIFY notify;
};
KWIN32_TESTAPI std::vector<NotifyRecipient> InterfaceNotifyRecipients(const GUID& interfaceClass);
KWIN32_TESTAPI std::vector<NotifyRecipient> HandleNotifyRecipients(HANDLE handle);
KWIN32_TESTAPI size_t NotifyRegistrationCount();
// Top-level windows, oldest first (DBT_CONFIGCHANGED goes to each).
KWIN32_TESTAPI std::vector<HWND> TopLevelWindows();

// ---- Time ----
// Milliseconds of the module's clock to real milliseconds (the time scale).
KWIN32_TESTAPI DWORD ScaleMs(DWORD moduleMs);

}  // namespace kwin32
