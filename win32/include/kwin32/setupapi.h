// Device-interface enumeration: information sets of the present interfaces of a
// class, their interface records, paths and device nodes. Layouts are those of
// 64-bit Windows.
#pragma once
#include <cstddef>
#include "kwin32/types.h"

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
// Needed to enumerate interfaces: without it SetupDiGetClassDevsA reads ClassGuid as a device
// setup class.
#define DIGCF_DEVICEINTERFACE 0x00000010u

// Flags of SP_DEVICE_INTERFACE_DATA
#define SPINT_ACTIVE 0x00000001u
#define SPINT_DEFAULT 0x00000002u
#define SPINT_REMOVED 0x00000004u

#define ERROR_INVALID_FLAGS 1004L
#define ERROR_INVALID_USER_BUFFER 1784L

// The caller sets cbSize to sizeof (32) before passing the record in; that is how the API
// recognises the layout.
typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  // Carries InterfaceEntry.id, which is never 0, and so ties the record to its interface. Callers
  // must pass it back unchanged.
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

// Head of a variable-length record: the path runs on past DevicePath[1] into the rest of the
// caller's buffer. A path of 20 characters needs offset 4 + 20 + 1 for the terminator = 25 bytes.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // sizeof the fixed part (8), not of the whole buffer
  CHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

// 4 + 16 + 4 + 8 = 32 with no padding, because GUID aligns to 4 and Reserved falls on offset 24.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, InterfaceClassGuid) == 4);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Flags) == 20);
static_assert(offsetof(SP_DEVICE_INTERFACE_DATA, Reserved) == 24);
static_assert(sizeof(SP_DEVINFO_DATA) == 32);
static_assert(offsetof(SP_DEVINFO_DATA, ClassGuid) == 4);
static_assert(offsetof(SP_DEVINFO_DATA, DevInst) == 20);
static_assert(offsetof(SP_DEVINFO_DATA, Reserved) == 24);
// The members take 5 bytes, and the 4-byte alignment of cbSize rounds them up to 8. The path still
// starts at 4, so 8 is not its offset.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == 8);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) == 4);

// INVALID_HANDLE_VALUE with the last error set on failure.
KWIN32_API HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                                DWORD Flags);
// Callers count MemberIndex up from 0 until the call fails with ERROR_NO_MORE_ITEMS; another error
// is a real failure.
KWIN32_API BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                   const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                                   PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// Usually called twice: first with no buffer, which fails with ERROR_INSUFFICIENT_BUFFER and gives
// RequiredSize, then with a buffer of that size whose cbSize is set.
KWIN32_API BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                                        PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                                        DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                                        PSP_DEVINFO_DATA DeviceInfoData);
KWIN32_API BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
