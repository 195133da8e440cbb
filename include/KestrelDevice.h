// The host's device record, this module's 800-byte extension of it, and the host's
// event-registration records. The device record lives in the host's shared device
// area; its layout is a format read by every host process.
#pragma once
#include <cstddef>
#include "KestrelCodes.h"
#include "KestrelShared.h"

#define KESTREL_DEVICE_NAME_SIZE 312u
#define KESTREL_CRYPTO_KEY_SIZE 32u

struct tKSTRDEVINFO;

typedef struct tDevice {
  ULONGLONG DUID;          // 0x000
  tPosition posDevice;     // 0x008
  BYTE _r010[0x08];
  BOOL bActive;            // 0x018
  BYTE _r01C[0x2C];
  BOOL bVisible;           // 0x048
  ULONG Model;             // 0x04C, top byte = device type
  ULONGLONG ParentDUID;    // 0x050, all ones while the device has no parent
  BYTE _r058[0x08];
  ULONG BusType;           // 0x060
  BYTE _r064[0x04];
  ULONG DeviceType;        // 0x068
  BYTE _r06C[0x44];
  char sName[KESTREL_DEVICE_NAME_SIZE];  // 0x0B0
  ULONG ulStatusValid;     // 0x1E8, bit 0 channel known, bit 1 battery known
  BYTE _r1EC[0x04];
  ULONG ulChannel;         // 0x1F0
  BYTE _r1F4[0x04];
  ULONG ulBattery;         // 0x1F8
  BYTE _r1FC[0x38];
  ULONG ulSecureValid;     // 0x234
  BOOL bSecured;           // 0x238
  BOOL bUserAct;           // 0x23C
  ULONG ulCryptoKeyLength; // 0x240
  char sCryptoKey[KESTREL_CRYPTO_KEY_SIZE];  // 0x244
  BYTE _r264[0x6B0 - 0x264];
  ULONG ulCreatedUMDs;     // 0x6B0, bit n: module n created the device
  BYTE _r6B4[0x2C];
  union {                  // 0x6E0, per-module extension pointers
    PVOID pUMDinfo[UMD_MAX_INDEX];
    struct {
      PVOID pUMDinfoDeviceMgr;
      PVOID pUMDinfoRodena;
      struct tKSTRDEVINFO* pKSTR;
    };
  };
  BYTE _r748[0x2C];
  tRemoveLock RemoveLock[UMD_MAX_INDEX];  // 0x774
} tDevice;

#define KSTRDEVINFO(pDevice) ((pDevice)->pKSTR)
#define IS_UMD_CREATED(pDevice, umd) ((((pDevice)->ulCreatedUMDs) >> (umd)) & 1u)

// Event item of a registration: the data of one item of its event list.
typedef struct tEventItem {
  ULONG EventCode;         // 0x00
  BYTE _r04[0x3C];
  BYTE Flags;              // 0x40, bit 0x10: sniffing requested
  BYTE _r41[0x07];
} tEventItem;
#define QD_EVENT_FLAG_SNIFFING 0x10u

// The host's hardware-event record (a registration), in the shared main area.
typedef struct tHWEvent {
  BYTE _r00[0x14];
  ULONG EventUMDFlag;      // 0x14, bit n: module n serves the registration
  tList EventItems;        // 0x18, list based on the shared main area
} tHWEvent;

// The event record passed to KestrelUnregisterEvent and KestrelEvaluateEventCompatibility.
typedef struct tEvent {
  tPosition posDevice;     // 0x00
  BYTE _r08[0x08];
  ULONG EventCode;         // 0x10
  BYTE _r14[0x04];
} tEvent;

#define RECEIVER_EVENT_SIZE 20u
#define KESTREL_KEY_SLOTS 16u

typedef struct tKSTRDEVINFO {
  HANDLE hDevice;
  char sDevicePath[MAX_PATH];
  char sDeviceName[MAX_PATH];
  HDEVNOTIFY hHandleChangeNotif;
  ULONG ulDeviceID;
  ULONG ulSubDeviceID;
  ULONG ulPID;
  ULONG ulKeySlot[KESTREL_KEY_SLOTS];
  ULONG ulKeySlotResult[KESTREL_KEY_SLOTS];
  ULONG ulKeyMap;
  BYTE LastReceiverEvent[RECEIVER_EVENT_SIZE];
  tHWEvent* pKeyEvent;
  tHWEvent* pRollerEvent;
  tHWEvent* pStatusEvent;
  ULONGLONG hDeviceStatusChangeEvent;  // all ones until registered
  HANDLE hNotificationThread;
  HANDLE hStopThreadEvent;
  BOOL bLockState;
  BOOL bLockRequest;
  BOOL bFLockStateSet;
  PVOID pPreparsedData;
  UCHAR ucReportID;
  ULONG ulReportLength;
  ULONG DeviceNode[4];
} tKSTRDEVINFO;

#define KSTRDEVINFO_SIZE 800u

static_assert(offsetof(tDevice, DUID) == 0x000);
static_assert(offsetof(tDevice, posDevice) == 0x008);
static_assert(offsetof(tDevice, bActive) == 0x018);
static_assert(offsetof(tDevice, bVisible) == 0x048);
static_assert(offsetof(tDevice, Model) == 0x04C);
static_assert(offsetof(tDevice, ParentDUID) == 0x050);
static_assert(offsetof(tDevice, BusType) == 0x060);
static_assert(offsetof(tDevice, DeviceType) == 0x068);
static_assert(offsetof(tDevice, sName) == 0x0B0);
static_assert(offsetof(tDevice, ulStatusValid) == 0x1E8);
static_assert(offsetof(tDevice, ulChannel) == 0x1F0);
static_assert(offsetof(tDevice, ulBattery) == 0x1F8);
static_assert(offsetof(tDevice, ulSecureValid) == 0x234);
static_assert(offsetof(tDevice, bSecured) == 0x238);
static_assert(offsetof(tDevice, bUserAct) == 0x23C);
static_assert(offsetof(tDevice, ulCryptoKeyLength) == 0x240);
static_assert(offsetof(tDevice, sCryptoKey) == 0x244);
static_assert(offsetof(tDevice, ulCreatedUMDs) == 0x6B0);
static_assert(offsetof(tDevice, pUMDinfo) == 0x6E0);
static_assert(offsetof(tDevice, pKSTR) == 0x6F0);
static_assert(offsetof(tDevice, RemoveLock) == 0x774);
static_assert(offsetof(tDevice, RemoveLock) + sizeof(tRemoveLock) * UMD_MAX_INDEX == 0x7DC);
static_assert(sizeof(tListItem) + sizeof(tDevice) <= 2048, "device slots of 2048 bytes");

static_assert(offsetof(tEventItem, EventCode) == 0x00);
static_assert(offsetof(tEventItem, Flags) == 0x40);
static_assert(offsetof(tHWEvent, EventUMDFlag) == 0x14);
static_assert(offsetof(tHWEvent, EventItems) == 0x18);
static_assert(offsetof(tEvent, posDevice) == 0x00);
static_assert(offsetof(tEvent, EventCode) == 0x10);

static_assert(offsetof(tKSTRDEVINFO, hDevice) == 0);
static_assert(offsetof(tKSTRDEVINFO, sDevicePath) == 8);
static_assert(offsetof(tKSTRDEVINFO, sDeviceName) == 268);
static_assert(offsetof(tKSTRDEVINFO, hHandleChangeNotif) == 528);
static_assert(offsetof(tKSTRDEVINFO, ulDeviceID) == 536);
static_assert(offsetof(tKSTRDEVINFO, ulSubDeviceID) == 540);
static_assert(offsetof(tKSTRDEVINFO, ulPID) == 544);
static_assert(offsetof(tKSTRDEVINFO, ulKeySlot) == 548);
static_assert(offsetof(tKSTRDEVINFO, ulKeySlotResult) == 612);
static_assert(offsetof(tKSTRDEVINFO, ulKeyMap) == 676);
static_assert(offsetof(tKSTRDEVINFO, LastReceiverEvent) == 680);
static_assert(offsetof(tKSTRDEVINFO, pKeyEvent) == 704);
static_assert(offsetof(tKSTRDEVINFO, pRollerEvent) == 712);
static_assert(offsetof(tKSTRDEVINFO, pStatusEvent) == 720);
static_assert(offsetof(tKSTRDEVINFO, hDeviceStatusChangeEvent) == 728);
static_assert(offsetof(tKSTRDEVINFO, hNotificationThread) == 736);
static_assert(offsetof(tKSTRDEVINFO, hStopThreadEvent) == 744);
static_assert(offsetof(tKSTRDEVINFO, bLockState) == 752);
static_assert(offsetof(tKSTRDEVINFO, bLockRequest) == 756);
static_assert(offsetof(tKSTRDEVINFO, bFLockStateSet) == 760);
static_assert(offsetof(tKSTRDEVINFO, pPreparsedData) == 768);
static_assert(offsetof(tKSTRDEVINFO, ucReportID) == 776);
static_assert(offsetof(tKSTRDEVINFO, ulReportLength) == 780);
static_assert(offsetof(tKSTRDEVINFO, DeviceNode) == 784);
static_assert(sizeof(tKSTRDEVINFO) == KSTRDEVINFO_SIZE);
