// The hidden main window's procedure: device-change broadcasts arrive here, on the
// thread that created the window.
#include <cstddef>
#include <cstring>

#include "Debug.h"
#include "HIDKbd.h"
#include "Kestrel.h"
#include "KestrelAtomic.h"
#include "KestrelGuids.h"
#include "WndWorkItem.h"

static bool KestrelSameGuid(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof(GUID)) == 0; }

static ULONG KestrelBroadcastType(LPARAM lParam) { return ((const DEV_BROADCAST_HDR*)lParam)->dbch_devicetype; }

// While the host holds bit 0x02 or 0x04 of its state flags, nothing new is scanned.
static bool KestrelArrivalsHeld(void) {
  BYTE ucFlags = AtomicLoad(g_pMainShare->ucStateFlags);
  return (ucFlags & (MAINSHARE_STATE_0x02 | MAINSHARE_STATE_0x04)) != 0;
}

static void KestrelOnArrival(WPARAM wParam, LPARAM lParam) {
  if (KestrelArrivalsHeld()) return;
  const DEV_BROADCAST_HDR* pDeviceInterface = (const DEV_BROADCAST_HDR*)lParam;
  if (!VERIFY(pDeviceInterface)) return;
  // The receiver a removal query took out stays present when another program
  // vetoes the removal: its handle broadcast brings it back.
  if (wParam == DBT_DEVICEQUERYREMOVEFAILED && KestrelBroadcastType(lParam) == DBT_DEVTYP_HANDLE) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelWindowProc - Removal vetoed, rescanning.\n");
    KestrelOnDeviceChange();
    return;
  }
  if (KestrelBroadcastType(lParam) != DBT_DEVTYP_DEVICEINTERFACE) return;
  const DEV_BROADCAST_DEVICEINTERFACE_A* pInterface = (const DEV_BROADCAST_DEVICEINTERFACE_A*)lParam;
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelWindowProc - Device name : %s.\n", pInterface->dbcc_name);
  BOOL bMissingPPData = AtomicLoad(g_pKSMain->bMissingPPData);
  if (KestrelSameGuid(pInterface->dbcc_classguid, GUID_CLASS_QUINTEL_USB_KBD) ||
      KestrelSameGuid(pInterface->dbcc_classguid, GUID_CLASS_QUINTEL_USB_KEYBOARD) ||
      (bMissingPPData && KestrelSameGuid(pInterface->dbcc_classguid, g_pKSMain->HidClassGuid))) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelWindowProc - Quintel GUID (bMissingPPData:%d).\n", (int)bMissingPPData);
    KestrelOnDeviceChange();
  }
}

// The interface name a broadcast carries, read within its size. A system may write
// it in UTF-16 even to a window registered for ANSI names; an ANSI interface path
// ("\\?\...") never has a zero second byte, so such a name is read as UTF-16. Read
// as ANSI it would be the one character "\", which occurs in every stored name.
static void KestrelBroadcastName(const DEV_BROADCAST_DEVICEINTERFACE_A* pInterface, char (&sName)[MAX_PATH]) {
  memset(sName, 0, sizeof(sName));
  const size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
  if (pInterface->dbcc_size <= kNameOffset) return;
  const size_t bytes = pInterface->dbcc_size - kNameOffset;
  const BYTE* pName = (const BYTE*)pInterface->dbcc_name;
  const bool bWide = bytes >= 4 && pName[0] != 0 && pName[1] == 0;
  size_t out = 0;
  if (bWide) {
    for (size_t i = 0; i + 1 < bytes && out < MAX_PATH - 1; i += 2) {
      unsigned c = (unsigned)pName[i] | ((unsigned)pName[i + 1] << 8);
      if (c == 0) break;
      sName[out++] = c < 0x80 ? (char)c : '?';
    }
  } else {
    for (size_t i = 0; i < bytes && out < MAX_PATH - 1 && pName[i] != 0; ++i) sName[out++] = (char)pName[i];
  }
}

static tDevice* KestrelFindRemovedDevice(LPARAM lParam) {
  if (KestrelBroadcastType(lParam) == DBT_DEVTYP_HANDLE) {
    HANDLE hDevice = ((const DEV_BROADCAST_HANDLE*)lParam)->dbch_handle;
    DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - Looking for Handle 0x%X.\n", (ULONG)(ULONG_PTR)hDevice);
    return HIDKbdFindHandle(hDevice);
  }
  if (KestrelBroadcastType(lParam) != DBT_DEVTYP_DEVICEINTERFACE) return NULL;
  const DEV_BROADCAST_DEVICEINTERFACE_A* pInterface = (const DEV_BROADCAST_DEVICEINTERFACE_A*)lParam;
  // A HID collection leaves with its keyboard's filter interface, which removes the keyboard.
  if (KestrelSameGuid(pInterface->dbcc_classguid, g_pKSMain->HidClassGuid)) return NULL;
  char sName[MAX_PATH];
  KestrelBroadcastName(pInterface, sName);
  DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - Looking for Device '%s'.\n", sName);
  return HIDKbdFindDeviceName(sName);
}

static void KestrelOnRemoval(LPARAM lParam) {
  if (lParam == 0) return;
  // The lookup takes no lock: no scan may remove the record between it and the removal.
  KestrelScanGateEnter();
  tDevice* pDevice = KestrelFindRemovedDevice(lParam);
  if (pDevice != NULL) {
    BOOL bStatus = g_pDevMgrApi->DeviceRemove != NULL &&
                   g_pDevMgrApi->DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_INTERFACE_GONE);
    ASSERT(bStatus);
  }
  KestrelScanGateLeave();
}

// The answer TRUE also grants every removal query.
static LRESULT KestrelWindowDeviceChange(WPARAM wParam, LPARAM lParam) {
  switch (wParam) {
    case DBT_CONFIGCHANGED:
      // The PS/2 scan waits two seconds for the keyboard: not on this thread.
      WndQueueWorkItem(&g_pMainShare->WorkItemList, KestrelOnPS2DeviceChange, NULL);
      break;
    case DBT_DEVICEARRIVAL:
    case DBT_DEVICEQUERYREMOVEFAILED:
      KestrelOnArrival(wParam, lParam);
      break;
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
      KestrelOnRemoval(lParam);
      break;
    default:
      DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - WM_DEVICECHANGE - wParam = 0x%08X.\n", (ULONG)wParam);
      break;
  }
  return TRUE;
}

LRESULT CALLBACK KestrelWindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  ASSERT_MAIN_PROCESS();
  DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - Entry - Msg 0x%X - wParam 0x%X - lParam 0x%X.\n", uMsg,
             (ULONG)wParam, (ULONG)lParam);
  LRESULT lResult;
  switch (uMsg) {
    case WM_CLOSE:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelWindowProc - WM_CLOSE.\n");
      lResult = DefWindowProcA(hWnd, uMsg, wParam, lParam);
      break;
    case WM_DEVICECHANGE:
      lResult = KestrelWindowDeviceChange(wParam, lParam);
      break;
    case KESTREL_WM_DEBUG_REENUMERATE:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelWindowProc - DEBUG device re-enumeration.\n");
      KestrelOnDeviceChange();
      lResult = TRUE;
      break;
    default:
      lResult = DefWindowProcA(hWnd, uMsg, wParam, lParam);
      break;
  }
  DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - Exit - Result 0x%X.\n", (ULONG)lResult);
  return lResult;
}
