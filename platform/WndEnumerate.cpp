// Walks the present device interfaces of one class.
#include "Debug.h"
#include "DebugNames.h"
#include "KestrelModule.h"
#include "WndMgr.h"

// The walk for one interface: FALSE when the walk must end here.
static BOOL WndProcessInterface(HDEVINFO hDevInfo, PSP_DEVICE_INTERFACE_DATA pInterfaceData,
                                tCallBackProcessFunction CallBackProcessFunction, PVOID pContext) {
  DWORD dwDetailSize = 0;
  BOOL bSized = SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, NULL, 0, &dwDetailSize, NULL);
  DWORD dwSizeError = GetLastError();
  // Only the expected "buffer too small" answer gives a usable size; anything
  // else would leave a record too small for even its size field.
  if (bSized || dwSizeError != ERROR_INSUFFICIENT_BUFFER ||
      dwDetailSize < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - Detail size unavailable %d, Error=%d.\n",
               (int)dwDetailSize, (int)dwSizeError);
    return TRUE;
  }

  PSP_DEVICE_INTERFACE_DETAIL_DATA_A pInterfaceDetail =
      (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(g_hHeap, HEAP_ZERO_MEMORY, dwDetailSize);
  if (pInterfaceDetail == NULL) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - Failled to allocate %d bytes.\n", (int)dwDetailSize);
    ASSERT(FALSE);
    return FALSE;
  }

  pInterfaceDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA devInfoData = {};
  devInfoData.cbSize = sizeof(devInfoData);
  BOOL bContinue = TRUE;
  if (SetupDiGetDeviceInterfaceDetailA(hDevInfo, pInterfaceData, pInterfaceDetail, dwDetailSize, NULL,
                                       &devInfoData)) {
    // The record is zero-filled and one byte longer than the path needs, but a
    // path must still end inside it before it is printed or handed on.
    ((char*)pInterfaceDetail)[dwDetailSize - 1] = '\0';
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - '%s'.\n", pInterfaceDetail->DevicePath);
    bContinue = CallBackProcessFunction(hDevInfo, &devInfoData, pInterfaceDetail, pContext);
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - Callback returned %d.\n", (int)bContinue);
  }
  HeapFree(g_hHeap, 0, pInterfaceDetail);
  return bContinue;
}

void WndEnumerateInterfaces(const GUID* pClassGuid, tCallBackProcessFunction CallBackProcessFunction,
                            PVOID pContext) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - Entry.\n");
  if (!VERIFY(CallBackProcessFunction != NULL)) return;
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - %s\n", DebugGuidName(pClassGuid));

  HDEVINFO hDevInfo =
      pClassGuid != NULL ? SetupDiGetClassDevsA(pClassGuid, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE) : NULL;
  if (hDevInfo == NULL || hDevInfo == INVALID_HANDLE_VALUE) {
    DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - SetupDiGetClassDevs returned NULL.\n");
    ASSERT(FALSE);
    return;
  }

  for (DWORD dwIndex = 0;; ++dwIndex) {
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof(interfaceData);
    if (!SetupDiEnumDeviceInterfaces(hDevInfo, NULL, pClassGuid, dwIndex, &interfaceData)) {
      DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - End of List.\n");
      break;
    }
    if (!WndProcessInterface(hDevInfo, &interfaceData, CallBackProcessFunction, pContext)) break;
  }

  BOOL bStatus = SetupDiDestroyDeviceInfoList(hDevInfo);
  ASSERT(bStatus);
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndEnumerateInterfaces - Exit.\n");
}
