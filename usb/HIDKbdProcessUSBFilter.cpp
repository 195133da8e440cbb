// A keyboard filter interface found by the enumeration: open the filter, ask it for
// the product id, and adopt the receiver's hidden keyboard or make a new keyboard.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelKeyboardFilter.h"
#include "KestrelLockIds.h"
#include "KestrelModule.h"
#include "SynchMgr.h"
#include "WndKeys.h"
#include "WndMgr.h"

namespace {

constexpr BYTE kRowKeyboard = 2;
constexpr BYTE kRowReceiver = 3;
constexpr size_t kFilterPrefixLength = sizeof(KBDFLT_PATH_PREFIX) - 1;

void HIDKbdUpperCase(char* s) {
  for (; *s != '\0'; ++s)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// The filter path and the upper-case interface name, each in a zeroed buffer of the
// record's size; FALSE when either would not fit or the path is too short to carry
// more than its prefix. A shortened path could name another device.
BOOL HIDKbdBuildFilterNames(const char* sInterfacePath, char (&sPath)[MAX_PATH], char (&sName)[MAX_PATH]) {
  size_t length = strnlen(sInterfacePath, MAX_PATH);
  if (length <= KBDFLT_INTERFACE_PATH_SKIP || length >= MAX_PATH) return FALSE;
  size_t pathLength = kFilterPrefixLength + length - KBDFLT_INTERFACE_PATH_SKIP;
  if (pathLength >= MAX_PATH) return FALSE;
  memset(sPath, 0, sizeof(sPath));
  memset(sName, 0, sizeof(sName));
  memcpy(sPath, KBDFLT_PATH_PREFIX, kFilterPrefixLength);
  memcpy(sPath + kFilterPrefixLength, sInterfacePath + KBDFLT_INTERFACE_PATH_SKIP, length - KBDFLT_INTERFACE_PATH_SKIP);
  HIDKbdUpperCase(sPath);
  memcpy(sName, sInterfacePath, length);
  HIDKbdUpperCase(sName);
  return TRUE;
}

// The filter open and its product id listed in the host's table: the handle and the
// row, or INVALID_HANDLE_VALUE (nothing left open) when any of it fails.
HANDLE HIDKbdOpenFilter(const char* sPath, ULONG* pulPID, const tProductRow** ppInfo) {
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdOpenQccFltrDriver - PATH = '%s'.\n", sPath);
  HANDLE hFilter = CreateFileA(sPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  if (hFilter == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  ULONG ulPID = 0;
  if (!KestrelDeviceIoControl(hFilter, KBDFLT_IOCTL_PRODUCT_ID, &ulPID, sizeof(ulPID))) {
    CleanUpDriverHandle(&hFilter);
    return INVALID_HANDLE_VALUE;
  }
  ASSERT(ulPID != 0);
  const tProductRow* pInfo = g_pDevMgrApi->DeviceFindInfo(NULL, WndCompareModelPID, ulPID, 0);
  if (pInfo == NULL) {
    g_pDevMgrApi->DeviceReportUnsupported(3, ulPID, 0);
    CleanUpDriverHandle(&hFilter);
    return INVALID_HANDLE_VALUE;
  }
  *pulPID = ulPID;
  *ppInfo = pInfo;
  return hFilter;
}

void HIDKbdSetUpKeyboard(tDevice* pKeyboard, HANDLE hFilter, const char* sPath, const char* sName, const ULONG* pNodes,
                         ULONG ulPID, const tProductRow* pInfo) {
  tKSTRDEVINFO* pInfoKstr = KSTRDEVINFO(pKeyboard);
  AtomicStore(pInfoKstr->hDevice, hFilter);
  memcpy(pInfoKstr->sDevicePath, sPath, MAX_PATH);
  memcpy(pInfoKstr->sDeviceName, sName, MAX_PATH);
  KestrelDeviceSetNodes(pInfoKstr, pNodes);
  AtomicStore(pInfoKstr->ulPID, ulPID);
  // A receiver's keyboard interface answers the receiver's product id: its model is
  // the paired keyboard's, which the receiver gives below.
  BYTE ucRowType = (BYTE)(pInfo->ulDeviceModel >> 24);
  if (ucRowType == kRowKeyboard)
    g_pDevMgrApi->DeviceSetInfo(pKeyboard, pInfo);
  else
    ASSERT_TEXT(ucRowType == kRowReceiver, "FALSE");
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - PID %04X -> Model %08X.\n", (unsigned)ulPID,
             (unsigned)AtomicLoad(pKeyboard->Model));
}

// A new or adopted keyboard: the record locked under LOCK_HIDKbdProcessUSBFilter, or
// NULL. *pbCreated tells a new record from the hidden keyboard.
tDevice* HIDKbdAttachFilter(ULONG ulDevInst, const char* sInterfacePath, BOOL* pbCreated) {
  char sPath[MAX_PATH];
  char sName[MAX_PATH];
  if (!HIDKbdBuildFilterNames(sInterfacePath, sPath, sName)) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdProcessUSBFilter - Interface path does not fit the filter path: %s.\n",
               sInterfacePath);
    return NULL;
  }
  ULONG nodes[WND_DEVICE_TREE_MAX] = {};
  WndBuildDeviceTree(g_pDevMgrApi, ulDevInst, nodes, WND_DEVICE_TREE_MAX);
  tDevice* pHidden = HIDKbdFindSiblingOfType(nodes[1], QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdProcessUSBFilter);
  if (pHidden != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Found Hidden keyboard 0x%08X.\n", (ULONG)pHidden->DUID);
    ASSERT_TEXT(!AtomicLoad(pHidden->bVisible), "pKeyboard->bVisible == FALSE");
    ASSERT_TEXT(KSTRDEVINFO(pHidden)->sDevicePath[0] == '\0', "*KSTRDEVINFO( pKeyboard )->sDevicePath == CHAR( 0 )");
    ASSERT_TEXT(AtomicLoad(KSTRDEVINFO(pHidden)->hDevice) == INVALID_HANDLE_VALUE,
                "KSTRDEVINFO( pKeyboard )->hDevice == INVALID_HANDLE_VALUE");
  }

  ULONG ulPID = 0;
  const tProductRow* pInfo = NULL;
  HANDLE hFilter = HIDKbdOpenFilter(sPath, &ulPID, &pInfo);
  tDevice* pKeyboard = NULL;
  if (hFilter != INVALID_HANDLE_VALUE && pHidden != NULL) {
    // The hidden keyboard starts afresh as the filter's, with what the receiver's
    // scan gave it set again below.
    pKeyboard = pHidden;
    KestrelDeviceInit(pKeyboard);
  } else if (hFilter != INVALID_HANDLE_VALUE) {
    pKeyboard = KestrelDeviceCreate(LOCK_HIDKbdProcessUSBFilter, QD_DEVICETYPE_KEYBOARD, QD_USB, &hFilter);
    *pbCreated = pKeyboard != NULL;
  } else if (pHidden != NULL) {
    // Without a filter that answers, the hidden keyboard stays as the receiver made
    // it, for a later enumeration to adopt.
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdProcessUSBFilter - Hidden keyboard 0x%08X left hidden.\n",
               (ULONG)pHidden->DUID);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, pHidden);
  }
  if (pKeyboard != NULL) HIDKbdSetUpKeyboard(pKeyboard, hFilter, sPath, sName, nodes, ulPID, pInfo);
  return pKeyboard;
}

// Every enumeration: the keyboard is active, takes its receiver's paired model and
// is shown, unless its receiver names no keyboard.
void HIDKbdShowFilterKeyboard(tDevice* pKeyboard, BOOL bCreated) {
  AtomicStore(pKeyboard->bActive, TRUE);
  tDevice* pReceiver = HIDKbdFindSiblingOfType(AtomicLoad(KSTRDEVINFO(pKeyboard)->DeviceNode[1]),
                                               QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdProcessUSBFilter);
  if (pReceiver == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Corded keyboard or the receiver is not known yet.\n");
    KestrelDeviceShow(pKeyboard);
    return;
  }
  if (bCreated) g_pDevMgrApi->DeviceSetParent(UMD_KESTREL, pKeyboard, pReceiver->DUID, 1);
  ULONG ulSubDeviceID = AtomicLoad(KSTRDEVINFO(pReceiver)->ulSubDeviceID);
  if (ulSubDeviceID != 0) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Found matching receiver with SubDeviceID : %04X.\n",
               (unsigned)ulSubDeviceID);
    const tProductRow* pInfo = g_pDevMgrApi->DeviceFindInfo(pReceiver, WndCompareModelSubID, ulSubDeviceID, 0);
    if (pInfo == NULL) {
      g_pDevMgrApi->DeviceReportUnsupported(4, ulSubDeviceID, 0);
    } else {
      g_pDevMgrApi->DeviceSetInfo(pKeyboard, pInfo);
      KestrelDeviceShow(pKeyboard);
    }
  } else {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Receiver with no keyboard. HIDDEN KEYBOARD.\n");
  }
  ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, pReceiver);
}

}  // namespace

BOOL HIDKbdProcessUSBFilter(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext) {
  (void)hDevInfo;
  (void)pContext;
  if (!VERIFY(pDevInfoData != NULL && pInterfaceDetail != NULL)) return TRUE;
  const char* sInterfacePath = pInterfaceDetail->DevicePath;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Entry - %s.\n", sInterfacePath);

  // A known keyboard keeps its filter handle: nothing is opened again. It is known by
  // its interface path (kept in upper case): a DevInst of an earlier enumeration may
  // be another device's now.
  BOOL bCreated = FALSE;
  tDevice* pKeyboard = HIDKbdFindInterface(sInterfacePath, QD_DEVICETYPE_KEYBOARD, LOCK_HIDKbdProcessUSBFilter);
  if (pKeyboard == NULL) pKeyboard = HIDKbdAttachFilter(pDevInfoData->DevInst, sInterfacePath, &bCreated);
  if (pKeyboard != NULL) {
    HIDKbdShowFilterKeyboard(pKeyboard, bCreated);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, pKeyboard);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBFilter - Exit.\n");
  return TRUE;
}
