// A receiver interface found by the enumeration: open its driver, identify the
// receiver by its product id, enter it in the host's list and scan it.
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelCore.h"
#include "KestrelLockIds.h"
#include "KestrelReceiver.h"
#include "SynchMgr.h"
#include "WndKeys.h"
#include "WndMgr.h"

namespace {

// The driver path (interface path and suffix) in a buffer of the record's size;
// FALSE when it would not fit. A shortened path could name another device.
BOOL HIDKbdBuildDriverPath(const char* sInterfacePath, char (&sPath)[MAX_PATH]) {
  const size_t kSuffixLength = sizeof(HIDKBD_RECEIVER_DRIVER_SUFFIX) - 1;
  size_t length = strnlen(sInterfacePath, MAX_PATH);
  if (length + kSuffixLength + 1 > MAX_PATH) return FALSE;
  memcpy(sPath, sInterfacePath, length);
  memcpy(sPath + length, HIDKBD_RECEIVER_DRIVER_SUFFIX, kSuffixLength + 1);
  return TRUE;
}

BOOL HIDKbdReadVidPid(HANDLE hReceiver, tReceiverParam* pParam) {
  memset(pParam, 0, sizeof(*pParam));
  pParam->Request = RCV_REQUEST_GET_VID_PID;
  return HIDKbdReceiverRequest(hReceiver, RCV_IOCTL_QUERY_RECEIVER, pParam);
}

// A new receiver: its driver open, identified and entered in the host's list.
// NULL (and the handle closed) when any of it fails; otherwise the record is
// returned locked under LOCK_HIDKbdProcessUSBDevice.
tDevice* HIDKbdCreateReceiver(ULONG ulDevInst, const char* sInterfacePath) {
  char sPath[MAX_PATH];
  if (!HIDKbdBuildDriverPath(sInterfacePath, sPath)) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdProcessUSBDevice - Path too long to open the driver: %s.\n", sInterfacePath);
    return NULL;
  }
  HANDLE hReceiver = CreateFileA(sPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
  if (hReceiver == INVALID_HANDLE_VALUE) {
    DWORD dwError = GetLastError();
    ASSERT(FALSE);
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - CreateFile Failed: %d (0x%X).\n", (int)dwError,
               (unsigned)dwError);
    return NULL;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - QHIDUSB Driver Opened.\n");

  tReceiverParam param;
  if (!HIDKbdReadVidPid(hReceiver, &param)) {
    CleanUpHandle(&hReceiver);
    return NULL;
  }
  ASSERT_TEXT(param.GetVidPid.Pid != 0, "param.GetVidPid.Pid != 0");
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - VID %04X PID %04X.\n", (unsigned)param.GetVidPid.Vid,
             (unsigned)param.GetVidPid.Pid);

  ULONG ulPID = param.GetVidPid.Pid;
  const tProductRow* pInfo = g_pDevMgrApi->DeviceFindInfo(NULL, WndCompareModelPID, ulPID, 0);
  if (pInfo == NULL) {
    g_pDevMgrApi->DeviceReportUnsupported(3, ulPID, 0);
    CleanUpHandle(&hReceiver);
    return NULL;
  }

  tDevice* pReceiver = KestrelDeviceCreate(LOCK_HIDKbdProcessUSBDevice, QD_DEVICETYPE_RECEIVER, QD_USB, &hReceiver);
  if (pReceiver == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - Unable to create new receiver.\n");
    ASSERT(FALSE);
    return NULL;
  }

  tKSTRDEVINFO* pInfoKstr = KSTRDEVINFO(pReceiver);
  g_pDevMgrApi->DeviceSetInfo(pReceiver, pInfo);
  WndBuildDeviceTree(g_pDevMgrApi, ulDevInst, pInfoKstr->DeviceNode, WND_DEVICE_TREE_MAX);
  AtomicStore(pInfoKstr->hDevice, hReceiver);
  if (AtomicLoad(g_pMainShare->ulNotificationSuppression) == 0) {
    pInfoKstr->hHandleChangeNotif = WndRegisterHandleChangeNotifications(g_pKSMain->hMainWindow, hReceiver);
    ASSERT_TEXT(pInfoKstr->hHandleChangeNotif != NULL, "KSTRDEVINFO( pReceiver )->hHandleChangeNotif != NULL");
  }
  // Both fit: the path was measured above, and the interface path is shorter.
  memcpy(pInfoKstr->sDevicePath, sPath, strlen(sPath) + 1);
  memcpy(pInfoKstr->sDeviceName, sInterfacePath, strlen(sInterfacePath) + 1);
  KestrelDeviceKeysChanged();
  pInfoKstr->ulPID = ulPID;
  return pReceiver;
}

}  // namespace

BOOL HIDKbdProcessUSBDevice(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                            PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext) {
  (void)hDevInfo;
  (void)pContext;
  if (!VERIFY(pDevInfoData != NULL && pInterfaceDetail != NULL)) return TRUE;
  const char* sInterfacePath = pInterfaceDetail->DevicePath;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - Entry - %s.\n", sInterfacePath);

  // A known receiver keeps its driver handle: it is only shown and scanned again. It
  // is known by its interface path: a DevInst of an earlier enumeration may be
  // another device's now.
  tDevice* pReceiver = HIDKbdFindInterface(sInterfacePath, QD_DEVICETYPE_RECEIVER, LOCK_HIDKbdProcessUSBDevice);
  if (pReceiver == NULL) pReceiver = HIDKbdCreateReceiver(pDevInfoData->DevInst, sInterfacePath);

  if (pReceiver != NULL) {
    if (!AtomicLoad(pReceiver->bVisible)) KestrelDeviceShow(pReceiver);
    HIDKbdScanReceiver(pReceiver);
    AtomicStore(pReceiver->bActive, TRUE);
    ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBDevice, pReceiver);
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessUSBDevice - Exit.\n");
  return TRUE;
}
