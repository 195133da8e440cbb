// The hidden main window's procedure: device-change broadcasts arrive here, on the
// thread that created the window.
#include "Debug.h"
#include "Kestrel.h"
#include "WndWorkItem.h"

#define KESTREL_WM_DEBUG_REENUMERATE (WM_APP + 10)

// The answer TRUE also grants every removal query.
static LRESULT KestrelWindowDeviceChange(WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  switch (wParam) {
    case DBT_CONFIGCHANGED:
      // The PS/2 scan waits two seconds for the keyboard: not on this thread.
      WndQueueWorkItem(&g_pMainShare->WorkItemList, KestrelOnPS2DeviceChange, NULL);
      break;
    case DBT_DEVICEARRIVAL:
    case DBT_DEVICEQUERYREMOVEFAILED:
    case DBT_DEVICEQUERYREMOVE:
    case DBT_DEVICEREMOVEPENDING:
    case DBT_DEVICEREMOVECOMPLETE:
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
      lResult = TRUE;
      break;
    default:
      lResult = DefWindowProcA(hWnd, uMsg, wParam, lParam);
      break;
  }
  DebugTrace(DEBUG_FLAG_VERBOSE, "KestrelWindowProc - Exit - Result 0x%X.\n", (ULONG)lResult);
  return lResult;
}
