// Device-change registrations for interface classes and for open device handles.
#include <cstring>

#include "Debug.h"
#include "DebugNames.h"
#include "WndMgr.h"

// The registration lasts until the returned handle goes to WndUnregisterDeviceChangeNotifications,
// so the caller must keep it.
HDEVNOTIFY WndRegisterClassChangeNotifications(HWND hWnd, const GUID* pClassGuid) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndRegisterClassChangeNotifications - Entry.\n");
  // The cheap test comes first: the GUID text is built only when function tracing is wanted and
  // the function was entered.
  if (DebugFunctionTraceWanted() && DebugEnterFunction("WndRegisterClassChangeNotifications"))
    DebugFunctionTrace("%s", DebugGuidName(pClassGuid));

  DEV_BROADCAST_DEVICEINTERFACE_A filter;
  memset(&filter, 0, sizeof(filter));
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_reserved = 0;
  if (pClassGuid != NULL) filter.dbcc_classguid = *pClassGuid;

  HDEVNOTIFY hNotifyDevNode = NULL;
  // Without a class there is nothing to register for; the failure is reported below.
  if (pClassGuid != NULL) {
    // The flag says that hWnd is a window; the same parameter could also carry a service status
    // handle.
    hNotifyDevNode = RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  } else {
    // Gives the trace below a defined error instead of one left by an earlier call.
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  ASSERT(NULL != hNotifyDevNode);
  // The error number means something only when the handle is NULL. The cast keeps the low 32 bits
  // of a handle, so 0x1A2B3C4D5 would print as A2B3C4D5.
  DebugTrace(DEBUG_FLAG_ERROR, "WndRegisterClassChangeNotifications - %08X - Error=%d.\n",
             (ULONG)(ULONG_PTR)hNotifyDevNode, (int)GetLastError());
  return hNotifyDevNode;
}

// Follows the one device behind hDevice, which must already be open, rather than a whole interface
// class.
HDEVNOTIFY WndRegisterHandleChangeNotifications(HWND hWnd, HANDLE hDevice) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndRegisterHandleChangeNotifications - Entry, handle %08X.\n",
             (ULONG)(ULONG_PTR)hDevice);

  DEV_BROADCAST_HANDLE filter;
  memset(&filter, 0, sizeof(filter));
  filter.dbch_size = sizeof(filter);
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_reserved = 0;
  filter.dbch_handle = hDevice;
  // This field and the name offset carry data in delivered messages, so they stay empty when
  // registering.
  filter.dbch_hdevnotify = NULL;
  filter.dbch_nameoffset = 0;

  DebugTrace(DEBUG_FLAG_PLATFORM, "WndRegisterHandleChangeNotifications - Calling User32 Dll.\n");
  HDEVNOTIFY hNotifyDevNode = RegisterDeviceNotificationA(hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndRegisterHandleChangeNotifications - %08X - Error=%d.\n",
             (ULONG)(ULONG_PTR)hNotifyDevNode, (int)GetLastError());
  ASSERT(NULL != hNotifyDevNode);
  return hNotifyDevNode;
}

void WndUnregisterDeviceChangeNotifications(HDEVNOTIFY hNotify) {
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndUnregisterDeviceChangeNotifications - Entry, notif %08X.\n",
             (ULONG)(ULONG_PTR)hNotify);
  if (hNotify != NULL) {
    BOOL bResult = UnregisterDeviceNotification(hNotify);
    // Saved before tracing, since the trace call may itself change the last error.
    DWORD dwError = GetLastError();
    DebugTrace(DEBUG_FLAG_ERROR, "WndUnregisterDeviceChangeNotifications - %d - %d (0x%X).\n", (int)bResult,
               (int)dwError, (unsigned)dwError);
  }
  DebugTrace(DEBUG_FLAG_PLATFORM, "WndUnregisterDeviceChangeNotifications - Exit.\n");
}
