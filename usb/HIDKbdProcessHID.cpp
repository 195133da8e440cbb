// A HID collection found by the enumeration: when it is the consumer-control
// collection of one of this module's keyboards, its preparsed data, report id and
// report length go to that keyboard.
#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelHid.h"
#include "KestrelModule.h"
#include "KestrelLockIds.h"
#include "SynchMgr.h"
#include "WndMgr.h"

namespace {

// The key-report decoder builds the raw report in a buffer of exactly this length.
constexpr ULONG kMaxReportLength = 64;

// The record HIDKbdFindParent found, pinned with the remove lock, or NULL. The walk
// hands it back unlocked: it is taken again by its DUID, so that a record removed
// (and its slot reused) in between is never written to.
tDevice* HIDKbdPinParent(ULONG ulParentNode) {
  tDevice* pFound = HIDKbdFindParent(ulParentNode);
  if (pFound == NULL) return NULL;
  tDevice* pParent = g_pDevMgrApi->DeviceGet(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, AtomicLoad(pFound->DUID));
  if (pParent == NULL) return NULL;
  if (pParent == pFound && KestrelIsOwnDevice(pParent) &&
      AtomicLoad(KSTRDEVINFO(pParent)->DeviceNode[0]) == ulParentNode)
    return pParent;
  ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, pParent);
  return NULL;
}

// The collection's capabilities when it is consumer control with input buttons and
// a report the decoder can hold; FALSE otherwise.
BOOL HIDKbdIsConsumerCollection(PVOID pPreparsedData, tHidCaps* pCaps) {
  HIDSTATUS status = g_pDevMgrApi->pHidP_GetCaps != NULL ? g_pDevMgrApi->pHidP_GetCaps(pPreparsedData, pCaps)
                                                         : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
  ASSERT_TEXT(KESTREL_HID_SUCCESS(status), "NT_SUCCESS( ntStatus )");
  if (!KESTREL_HID_SUCCESS(status)) return FALSE;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Usage 0x%X - UsagePage %X. \n", (unsigned)pCaps->Usage,
             (unsigned)pCaps->UsagePage);
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - NumberInputButtonCaps %d. \n", (int)pCaps->NumberInputButtonCaps);
  if (pCaps->UsagePage != KESTREL_HID_PAGE_CONSUMER || pCaps->Usage != KESTREL_HID_USAGE_CONSUMER_CONTROL ||
      pCaps->NumberInputButtonCaps == 0)
    return FALSE;
  if (pCaps->InputReportByteLength == 0 || pCaps->InputReportByteLength > kMaxReportLength) {
    DebugTrace(DEBUG_FLAG_ERROR, "HIDKbdProcessHID - Input report length %d not supported.\n",
               (int)pCaps->InputReportByteLength);
    return FALSE;
  }
  return TRUE;
}

// The report id of the collection's first input button; FALSE when the host gives
// none.
BOOL HIDKbdFirstButtonReportId(PVOID pPreparsedData, USHORT usButtonCaps, UCHAR* pucReportID) {
  HANDLE hHeap = GetProcessHeap();
  tHidButtonCaps* pButtonCaps =
      (tHidButtonCaps*)HeapAlloc(hHeap, HEAP_ZERO_MEMORY, (SIZE_T)usButtonCaps * sizeof(tHidButtonCaps));
  if (pButtonCaps == NULL) {
    ASSERT_TEXT(FALSE, "NULL != pButtonCaps");
    return FALSE;
  }
  USHORT usCount = usButtonCaps;
  HIDSTATUS status = g_pDevMgrApi->pHidP_GetButtonCaps != NULL
                         ? g_pDevMgrApi->pHidP_GetButtonCaps(KESTREL_HIDP_INPUT, pButtonCaps, &usCount, pPreparsedData)
                         : KESTREL_HIDP_STATUS_INVALID_PREPARSED_DATA;
  DebugTrace(DEBUG_FLAG_VERBOSE, "HIDKbdProcessHID - GetButtonCaps %08X %d.\n", (unsigned)status, (int)usCount);
  BOOL bFound = KESTREL_HID_SUCCESS(status) && usCount != 0;
  ASSERT_TEXT(bFound, "FALSE");
  if (bFound) *pucReportID = pButtonCaps[0].ReportID;
  HeapFree(hHeap, 0, pButtonCaps);
  return bFound;
}

// Stores the collection data unless another enumeration stored some meanwhile; the
// device-list mutex keeps two stores apart. The pointer goes last: a reader that
// sees it sees the id and the length.
BOOL HIDKbdStoreCollection(tDevice* pParent, PVOID pPreparsedData, UCHAR ucReportID, ULONG ulReportLength) {
  if (!CriticalRegionEnter(g_pGbl->hMutexDeviceList, NULL)) return FALSE;
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pParent);
  BOOL bStored = AtomicLoad(pInfo->pPreparsedData) == NULL;
  if (bStored) {
    AtomicStore(pInfo->ucReportID, ucReportID);
    AtomicStore(pInfo->ulReportLength, ulReportLength);
    AtomicStore(pInfo->pPreparsedData, pPreparsedData);
  }
  CriticalRegionLeave(g_pGbl->hMutexDeviceList);
  return bStored;
}

// From the open file on: TRUE when the preparsed data went to the parent.
BOOL HIDKbdAttachCollection(tDevice* pParent, HANDLE hCollection) {
  PVOID pPreparsedData = NULL;
  BOOLEAN bStatus = g_pDevMgrApi->pHidD_GetPreparsedData != NULL
                        ? g_pDevMgrApi->pHidD_GetPreparsedData(hCollection, &pPreparsedData)
                        : FALSE;
  ASSERT(bStatus);
  if (!bStatus) pPreparsedData = NULL;  // nothing was made
  BOOL bAttached = FALSE;
  if (bStatus == 1) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Got the Preparsed Data.\n");
    tHidCaps caps = {};
    UCHAR ucReportID = 0;
    if (HIDKbdIsConsumerCollection(pPreparsedData, &caps) &&
        HIDKbdFirstButtonReportId(pPreparsedData, caps.NumberInputButtonCaps, &ucReportID)) {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - PreParsedData @0x%08X - RawReport ID %02X - Length %d.\n",
                 (ULONG)(ULONG_PTR)pPreparsedData, (unsigned)ucReportID, (int)caps.InputReportByteLength);
      bAttached = HIDKbdStoreCollection(pParent, pPreparsedData, ucReportID, caps.InputReportByteLength);
    }
  }
  if (!bAttached && pPreparsedData != NULL) {
    if (g_pDevMgrApi->pHidD_FreePreparsedData != NULL)
      g_pDevMgrApi->pHidD_FreePreparsedData(pPreparsedData);
    else
      ASSERT(FALSE);
  }
  return bAttached;
}

}  // namespace

BOOL HIDKbdProcessHID(HDEVINFO hDevInfo, PSP_DEVINFO_DATA pDevInfoData,
                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail, PVOID pContext) {
  (void)hDevInfo;
  (void)pContext;
  if (!VERIFY(pDevInfoData != NULL && pInterfaceDetail != NULL)) return TRUE;
  const char* sInterfacePath = pInterfaceDetail->DevicePath;
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Entry '%s'.\n", sInterfacePath);

  ULONG nodes[WND_DEVICE_TREE_MAX] = {};
  WndBuildDeviceTree(g_pDevMgrApi, pDevInfoData->DevInst, nodes, WND_DEVICE_TREE_MAX);
  tDevice* pParent = HIDKbdPinParent(nodes[1]);
  if (pParent == NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Device NOT related to any of our devices.\n");
    return TRUE;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Parent Device '%s'.\n", DebugDeviceName(pParent));
  if (AtomicLoad(KSTRDEVINFO(pParent)->pPreparsedData) != NULL) {
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Device ALREADY has the preparsed data.\n");
  } else {
    HANDLE hCollection = CreateFileA(sInterfacePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (hCollection == INVALID_HANDLE_VALUE) {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Device Handle could not be open %d.\n", (int)GetLastError());
    } else {
      DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - HID Device Opened - Handle %08X .\n",
                 (ULONG)(ULONG_PTR)hCollection);
      HIDKbdAttachCollection(pParent, hCollection);
      CleanUpDriverHandle(&hCollection);
    }
    DebugTrace(DEBUG_FLAG_MODULE, "HIDKbdProcessHID - Exit.\n");
  }
  ReleaseRemoveLock(UMD_KESTREL, LOCK_HIDKbdProcessUSBFilter, pParent);
  return TRUE;
}
