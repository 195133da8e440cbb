// The host's control codes: query, resume, suspend, disconnect, connect, refresh.
#include "Debug.h"
#include "OrkaKstr.h"
#include "Kestrel.h"

// Routes one host control code to its action; the result starts as FALSE, so an unknown code is
// refused. Connect and disconnect pass on what their own routines return, while the other known
// codes answer TRUE, even a query whose buffer is NULL.
BOOL WINAPI KestrelControl(LONG lCode, PVOID pBuffer) {
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl( 0x%X ) - Entry.\n", (unsigned)lCode);
  BOOL bResult = FALSE;
  switch (lCode) {
    case QD_CONTROL_QUERY:
      if (VERIFY(pBuffer != NULL)) {
        ULONG* pValues = (ULONG*)pBuffer;
        // The buffer must have room for two ULONGs, as no length comes with it.
        pValues[0] = 0;
        pValues[1] = 1;
      }
      bResult = TRUE;
      break;
    case QD_CONTROL_RESUME:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - RESUME.\n");
      bResult = TRUE;
      break;
    case QD_CONTROL_SUSPEND:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - SUSPEND.\n");
      bResult = TRUE;
      break;
    case QD_CONTROL_DISCONNECT:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - DISCONNECT.\n");
      bResult = KestrelDisconnect();
      break;
    case QD_CONTROL_CONNECT:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - CONNECT.\n");
      bResult = KestrelConnect();
      break;
    case QD_CONTROL_REFRESH:
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - REFRESH.\n");
      // Only an initialised module has the host's record and a window to scan for.
      if (g_pKSMain != NULL && g_pKSMain->hMainWindow != NULL) KestrelOnDeviceChange();
      // The scan reports no result and, while disconnected, is put off until the connect.
      bResult = TRUE;
      break;
    default:
      break;
  }
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelControl - Exit %d.\n", (int)bResult);
  return bResult;
}
