// The host device manager's side: its interface record (pointer-sized slots, by
// index), its process globals, its shared device area and shared main area, and
// the rows of its product table. Offsets are binding and checked below.
#pragma once
#include <cstddef>
#include "KestrelCodes.h"
#include "KestrelDevice.h"
#include "KestrelHid.h"
#include "KestrelShared.h"

// Product table row (80 bytes, owned by the host).
typedef struct tProductRow {
  // Packed like tDevice::Model, so ulDeviceModel >> 24 yields the device type.
  ULONG ulDeviceModel;  // byte 3 is the device type
  BYTE _r04[54];
  USHORT usPID;         // 58
  BYTE _r3C[8];
  ULONG ulModelID;      // 68
  ULONG ulSubID;        // 72
  // Pads the row from 76 to 80 bytes; stepping through the host's table by pointer depends on that
  // stride.
  BYTE _r4C[4];
} tProductRow;

// There is no context argument, so a callback must find any further state through the device
// record or outside the call.
typedef BOOL(WINAPI* tDeviceCallback)(tDevice* pDevice);
typedef BOOL(WINAPI* tCompareCallback)(const tProductRow* pIdent, ULONG ulKey);
// No buffer size is passed, so the request must already have the layout its function expects;
// tSendInputRequest carries its own length in ulSize.
typedef QDSTATUS(WINAPI* tDeviceControlEntry)(ULONGLONG ullDeviceId, ULONG ulFunction, PVOID pRequest);

typedef tDevice*(WINAPI* PFN_DeviceCreate)(ULONG ulLockId, ULONG ulDeviceType, LONG lUMD, ULONG ulReserved1,
                                          ULONG ulReserved2, ULONG ulBusType, ULONG ulExtensionSize);
// The module index comes first and the lock id second, while DeviceCreate takes the lock id first
// and the module index third. Both are integers, so swapped arguments compile without an error.
typedef tDevice*(WINAPI* PFN_DeviceGet)(LONG lUMD, ULONG ulLockId, ULONGLONG DUID);
typedef QDSTATUS(WINAPI* PFN_DeviceSetInfo)(tDevice* pDevice, const tProductRow* pInfo);
typedef QDSTATUS(WINAPI* PFN_DeviceSetParent)(LONG lUMD, tDevice* pChild, ULONGLONG ParentDUID, ULONG ulFlags);
// Both arrays have the same type and come without a length, so neither a swapped pair nor a wrong
// extent is caught by the compiler.
typedef QDSTATUS(WINAPI* PFN_DeviceShow)(tDevice* pDevice, ULONG ulReserved, LONG lUMD, const ULONG* pFunctions,
                                         const ULONG* pEvents);
typedef BOOL(WINAPI* PFN_DeviceRemove)(LONG lUMD, tDevice* pDevice, ULONG ulReason);
typedef QDSTATUS(WINAPI* PFN_DeviceDispatchEvent)(tDevice* pDevice, tHWEvent* pHWEvent, ULONG ulEventData,
                                                  PVOID pData, ULONG ulDataSize);
typedef QDSTATUS(WINAPI* PFN_DeviceRegisterEvent)(tDevice* pDevice, PVOID pRequest, PVOID pOut, ULONG ulReserved1,
                                                  ULONG ulReserved2);
typedef ULONG(WINAPI* PFN_DeviceGetParameter)(tDevice* pDevice, ULONG ulParameter, ULONG ulReserved);
typedef QDSTATUS(WINAPI* PFN_DeviceForEach)(tDeviceCallback pCallback, PVOID pReserved, ULONG ulReserved,
                                            LONG lUMD);
typedef const tProductRow*(WINAPI* PFN_DeviceFindInfo)(tDevice* pDevice, tCompareCallback pCompare, ULONG ulKey,
                                                      ULONG ulReserved);
typedef void(WINAPI* PFN_DeviceReportUnsupported)(ULONG ulKind, ULONG ulId, ULONG ulReserved);
typedef void(WINAPI* PFN_DeviceScanComplete)(void);
// Preparsed data obtained here has to be given back through HidD_FreePreparsedData. These HidD
// functions return a truth value, whereas the HidP ones return a HIDSTATUS whose success value is
// itself nonzero and needs KESTREL_HID_SUCCESS.
typedef BOOLEAN(WINAPI* PFN_HidD_GetPreparsedData)(HANDLE hDevice, PVOID* ppPreparsedData);
typedef BOOLEAN(WINAPI* PFN_HidD_FreePreparsedData)(PVOID pPreparsedData);
typedef void(WINAPI* PFN_HidD_GetHidGuid)(LPGUID pHidGuid);
// Success is CR_SUCCESS, which is 0, so the result must not be tested like a BOOL.
typedef CONFIGRET(WINAPI* PFN_CM_Get_Parent)(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);

// The host interface record handed to KestrelMainInit. Slots not named here are
// the host's; the record has 40 slots.
typedef struct tDevMgrApi {
  // Untyped, unlike the next two slots; reading it as a tDeviceArea takes a cast.
  PVOID pDeviceArea;                                  // 0
  struct tGlobals* pGbl;                              // 1
  struct tMainShare* pMainShare;                      // 2
  PFN_DeviceCreate DeviceCreate;                      // 3
  PFN_DeviceGet DeviceGet;                            // 4
  PFN_DeviceSetInfo DeviceSetInfo;                    // 5
  PFN_DeviceSetParent DeviceSetParent;                // 6
  // Holds its place in the record: without it every later slot would move down by one pointer and
  // calls would go through the wrong entry.
  PVOID Slot7;                                        // 7
  PFN_DeviceShow DeviceShow;                          // 8
  PFN_DeviceRemove DeviceRemove;                      // 9
  PFN_DeviceDispatchEvent DeviceDispatchEvent;        // 10
  PFN_DeviceRegisterEvent DeviceRegisterEvent;        // 11
  PVOID Slot12;                                       // 12
  PFN_DeviceGetParameter DeviceGetParameter;          // 13
  PFN_DeviceForEach DeviceForEach;                    // 14
  PVOID Slot15;                                       // 15
  PFN_DeviceFindInfo DeviceFindInfo;                  // 16
  PFN_DeviceReportUnsupported DeviceReportUnsupported;  // 17
  PFN_DeviceScanComplete DeviceScanComplete;          // 18
  PFN_HidD_GetPreparsedData pHidD_GetPreparsedData;   // 19
  PFN_HidD_FreePreparsedData pHidD_FreePreparsedData; // 20
  PVOID Slot21;                                       // 21
  PVOID Slot22;                                       // 22
  PFN_HidD_GetHidGuid pHidD_GetHidGuid;               // 23
  PFN_HidP_GetCaps pHidP_GetCaps;                     // 24
  PFN_HidP_GetButtonCaps pHidP_GetButtonCaps;         // 25
  PVOID Slot26;                                       // 26
  PFN_HidP_GetUsages pHidP_GetUsages;                 // 27
  PVOID Slot28;                                       // 28
  PFN_HidP_UnsetUsages pHidP_UnsetUsages;             // 29
  // Six slots in one member, so that pCM_Get_Parent lands on index 36 (30 + 6).
  PVOID Slot30[6];                                    // 30-35
  PFN_CM_Get_Parent pCM_Get_Parent;                   // 36
  PVOID pCM_Slot37;                                   // 37
  PVOID pCM_Slot38;                                   // 38
  PVOID Slot39;                                       // 39
} tDevMgrApi;

#define DEVMGR_API_SLOTS 40

// The host's process globals (g_pGbl).
typedef struct tGlobals {
  ULONG ulProcessType;        // 0x000, PROCESS_CLIENT = 0
  // Gaps are written as end offset minus start offset. To name a field inside one, split the gap
  // so that both parts still add up; the offset checks below catch a slip.
  BYTE _r004[0x150 - 0x004];
  // A mutex handle is valid only in the process that holds it, which is why it belongs in these
  // per-process globals and not in a shared area.
  HANDLE hMutexDeviceList;    // 0x150
  BYTE _r158[0x168 - 0x158];
  HANDLE hMutexRemoveLockList;  // 0x168
} tGlobals;

// State flags of the shared main area (byte at 0x24).
#define MAINSHARE_STATE_0x02 0x02u
// Both flags are bits of the single byte ucStateFlags, so test and change them by mask to leave
// its other bits alone.
#define MAINSHARE_STATE_0x04 0x04u

// The host's shared main area.
typedef struct tMainShare {
  tShareHeader shareHeader;         // 0x00
  BYTE _r008[0x08];
  HINSTANCE hInstance;              // 0x10, instance of the hidden window's class
  BYTE _r018[0x0C];
  BYTE ucStateFlags;                // 0x24
  BYTE _r025[0x1B];
  ULONG ulNotificationSuppression;  // 0x40
  BYTE _r044[0x04];
  BYTE HostOwned[0x53088 - 0x48];   // the host's own records (event registrations among them)
  // The following gap starts at 0x534D8, which leaves the list 0x450 (1104) bytes. If
  // tWorkItemList grows beyond that, pDeviceControl moves and its offset check fails.
  tWorkItemList WorkItemList;       // 0x53088
  BYTE _r534D8[0x53E20 - 0x534D8];
  tDeviceControlEntry pDeviceControl;  // 0x53E20
  BYTE _r53E28[0x53E60 - 0x53E28];
  // Test all 64 bits against zero; narrowing the value first could drop the bits that are set.
  ULONGLONG ullHidSupport;          // 0x53E60, nonzero when HID support is offered
} tMainShare;

// The size of HostOwned repeats this number as a literal, so the two have to change together.
#define MAINSHARE_HOST_OWNED_OFFSET 0x48u

// The host's shared device area. The device storage lies after this header part,
// within the first 1 MiB of the area.
typedef struct tDeviceArea {
  tShareHeader shareHeader;   // 0x00
  BYTE _r008[0x08];
  ULONG ulFLockState;         // 0x10, system-wide F-Lock state
  // A 32-bit millisecond count that wraps after about 49.7 days. Unsigned subtraction still gives
  // the right age: 0x00000010 - 0xFFFFFFF0 = 0x20, or 32 ms.
  ULONG ulFLockTick;          // 0x14, tick count of the last F-Lock change
  // Zero does not mean free here, so clearing the area is not enough to release the ownership.
  ULONGLONG ullFLockOwner;    // 0x18, all ones = nobody
  BYTE _r020[0x08];
  tList DeviceList;           // 0x28
  BYTE _r060[0x226C8 - 0x60];
  ULONG ulTraceLevel;         // 0x226C8, shared trace settings
  ULONG ulTraceFlags;         // 0x226CC
} tDeviceArea;

// From the storage offset to this limit there are 0xDD000 bytes, room for at most 442 slots of
// 2048 bytes.
#define DEVICE_AREA_SIZE 0x100000u
#define DEVICE_AREA_STORAGE_OFFSET 0x23000u
// A slot holds a tListItem followed by its tDevice. The check in KestrelDevice.h that both fit
// uses a literal 2048, not this name, so change both together.
#define DEVICE_SLOT_SIZE 2048u
#define DEVICE_LIST_OFFSET 0x28u

static_assert(sizeof(tProductRow) == 80);
static_assert(offsetof(tProductRow, ulDeviceModel) == 0);
static_assert(offsetof(tProductRow, usPID) == 58);
static_assert(offsetof(tProductRow, ulModelID) == 68);
static_assert(offsetof(tProductRow, ulSubID) == 72);

// Turns a slot index into a byte offset, for example 36 * 8 = 288 with 8-byte pointers. Unnamed
// slots have no check of their own, but a missing or extra one shifts the named slots after it.
#define KESTREL_CHECK_SLOT(field, index) static_assert(offsetof(tDevMgrApi, field) == (index) * sizeof(PVOID))
KESTREL_CHECK_SLOT(pDeviceArea, 0);
KESTREL_CHECK_SLOT(pGbl, 1);
KESTREL_CHECK_SLOT(pMainShare, 2);
KESTREL_CHECK_SLOT(DeviceCreate, 3);
KESTREL_CHECK_SLOT(DeviceGet, 4);
KESTREL_CHECK_SLOT(DeviceSetInfo, 5);
KESTREL_CHECK_SLOT(DeviceSetParent, 6);
KESTREL_CHECK_SLOT(DeviceShow, 8);
KESTREL_CHECK_SLOT(DeviceRemove, 9);
KESTREL_CHECK_SLOT(DeviceDispatchEvent, 10);
KESTREL_CHECK_SLOT(DeviceRegisterEvent, 11);
KESTREL_CHECK_SLOT(DeviceGetParameter, 13);
KESTREL_CHECK_SLOT(DeviceForEach, 14);
KESTREL_CHECK_SLOT(DeviceFindInfo, 16);
KESTREL_CHECK_SLOT(DeviceReportUnsupported, 17);
KESTREL_CHECK_SLOT(DeviceScanComplete, 18);
KESTREL_CHECK_SLOT(pHidD_GetPreparsedData, 19);
KESTREL_CHECK_SLOT(pHidD_FreePreparsedData, 20);
KESTREL_CHECK_SLOT(pHidD_GetHidGuid, 23);
KESTREL_CHECK_SLOT(pHidP_GetCaps, 24);
KESTREL_CHECK_SLOT(pHidP_GetButtonCaps, 25);
KESTREL_CHECK_SLOT(pHidP_GetUsages, 27);
KESTREL_CHECK_SLOT(pHidP_UnsetUsages, 29);
KESTREL_CHECK_SLOT(pCM_Get_Parent, 36);
KESTREL_CHECK_SLOT(pCM_Slot37, 37);
KESTREL_CHECK_SLOT(pCM_Slot38, 38);
#undef KESTREL_CHECK_SLOT
// Also covers the end of the record: a slot added or lost after index 38 would pass all the offset
// checks above.
static_assert(sizeof(tDevMgrApi) == DEVMGR_API_SLOTS * sizeof(PVOID));

static_assert(offsetof(tGlobals, ulProcessType) == 0x000);
static_assert(offsetof(tGlobals, hMutexDeviceList) == 0x150);
static_assert(offsetof(tGlobals, hMutexRemoveLockList) == 0x168);

static_assert(offsetof(tMainShare, shareHeader) == 0x00);
static_assert(offsetof(tMainShare, hInstance) == 0x10);
static_assert(offsetof(tMainShare, ucStateFlags) == 0x24);
static_assert(offsetof(tMainShare, ulNotificationSuppression) == 0x40);
static_assert(offsetof(tMainShare, HostOwned) == MAINSHARE_HOST_OWNED_OFFSET);
static_assert(offsetof(tMainShare, WorkItemList) == 0x53088);
static_assert(offsetof(tMainShare, pDeviceControl) == 0x53E20);
static_assert(offsetof(tMainShare, ullHidSupport) == 0x53E60);
// Only a lower bound: the structure must reach past ullHidSupport (0x53E60 + 8), and may be
// longer.
static_assert(sizeof(tMainShare) >= 0x53E68);

static_assert(offsetof(tDeviceArea, ulFLockState) == 0x10);
static_assert(offsetof(tDeviceArea, ulFLockTick) == 0x14);
static_assert(offsetof(tDeviceArea, ullFLockOwner) == 0x18);
static_assert(offsetof(tDeviceArea, DeviceList) == DEVICE_LIST_OFFSET);
static_assert(offsetof(tDeviceArea, ulTraceLevel) == 0x226C8);
static_assert(offsetof(tDeviceArea, ulTraceFlags) == 0x226CC);
// The last trace field ends at 0x226D0, leaving 0x930 bytes before the storage. A header that grew
// past 0x23000 would overlap the first device slot.
static_assert(sizeof(tDeviceArea) <= DEVICE_AREA_STORAGE_OFFSET, "device storage clear of the trace settings");
