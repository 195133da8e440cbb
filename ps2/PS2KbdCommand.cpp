// The PS/2 command channel: three bytes per command, the answer as an event of
// the notification thread, and the keyboard repeat speed put back afterwards
// (sending bytes to the keyboard resets its typematic rate).
#include "Debug.h"
#include "SynchMgr.h"
#include "WndWorkItem.h"
#include "PS2Kbd.h"

// The keyboard repeat speed before the command; FALSE when it could not be read,
// so that nothing is written back in its place.
static BOOL PS2KbdReadKeyboardSpeed(DWORD* pdwSpeed) {
  *pdwSpeed = 0;
  BOOL bStatus = SystemParametersInfoA(SPI_GETKEYBOARDSPEED, 0, pdwSpeed, 0);
  if (!bStatus) DebugError("KestrelSendPS2Command - Keyboard speed unknown (%d).\n", (int)GetLastError());
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - Keyboard speed is 0x%X.\n", (unsigned)*pdwSpeed);
  return bStatus;
}

static BOOL PS2KbdSendByte(HANDLE hDriver, int iStep, ULONG ulByte) {
  DWORD dwReturned = 0;
  BOOL bStatus = DeviceIoControl(hDriver, IOCTL_PS2_SEND_BYTE, &ulByte, sizeof(ulByte), NULL, 0, &dwReturned, NULL);
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - [%d] Sent %02X - Status %d.\n", iStep, (unsigned)ulByte,
             (int)bStatus);
  ASSERT(bStatus);
  return bStatus;
}

// The event that signals the answer of this kind; read inside the channel, where
// the stop cannot close it.
static HANDLE PS2KbdAnswerEvent(tPS2Answer answer, HANDLE hGiven) {
  switch (answer) {
    case PS2_ANSWER_INFO:
      return g_pKSMain->hPS2KbdInfoReceived;
    case PS2_ANSWER_DATA:
      return g_pKSMain->hPS2DataReceived;
    case PS2_ANSWER_GIVEN:
      return hGiven;
    case PS2_ANSWER_NONE:
      break;
  }
  return NULL;
}

tPS2CommandResult PS2KbdSendAnswered(ULONG ulCommand, tPS2Answer answer, HANDLE hGiven) {
  ASSERT_MAIN_PROCESS();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - Entry.\n");
  if (!PS2KbdChannelEnter()) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - The PS/2 link is closed.\n");
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - %08X - %d - Exit.\n", (unsigned)ulCommand, 0);
    return PS2_COMMAND_NOT_SENT;
  }
  // Copies: the stop closes the link's handles only after every command has left.
  HANDLE hDriver = g_pKSMain->hPS2KbdDriver;
  HANDLE hMutex = g_pKSMain->hPS2CmdMutex;
  HANDLE hAnswerEvent = PS2KbdAnswerEvent(answer, hGiven);
  BOOL bGotMutex = CriticalRegionEnter(hMutex, NULL);
  ASSERT_TEXT(TRUE == bGotMutex, "TRUE == bGotMutex");
  if (hAnswerEvent != NULL) {
    BOOL bStatus = ResetEvent(hAnswerEvent);
    ASSERT(bStatus == TRUE);
  }
  DWORD dwSpeed = 0;
  BOOL bSpeedKnown = PS2KbdReadKeyboardSpeed(&dwSpeed);

  tPS2CommandResult result = PS2_COMMAND_NOT_SENT;
  if (PS2KbdSendByte(hDriver, 1, PS2_COMMAND_PREFIX_1) && PS2KbdSendByte(hDriver, 2, PS2_COMMAND_PREFIX_2) &&
      PS2KbdSendByte(hDriver, 3, ulCommand)) {
    result = PS2_COMMAND_ANSWERED;
    if (hAnswerEvent != NULL) {
      DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - Waiting for response (Evt:0x%X).\n", Low32(hAnswerEvent));
      if (WaitForSingleObject(hAnswerEvent, PS2_ANSWER_WAIT_MS) != WAIT_OBJECT_0) result = PS2_COMMAND_UNANSWERED;
    }
  }

  Sleep(PS2_PAUSE_AFTER_SEQUENCE_MS);
  if (bSpeedKnown) {
    DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - Restoring Keyboard Speed to 0x%X.\n", (unsigned)dwSpeed);
    BOOL bStatus = SystemParametersInfoA(SPI_SETKEYBOARDSPEED, dwSpeed, NULL, 0);
    ASSERT(bStatus);
  }
  Sleep(PS2_PAUSE_AFTER_SPEED_MS);
  if (bGotMutex) CriticalRegionLeave(hMutex);
  PS2KbdChannelLeave();
  DebugTrace(DEBUG_FLAG_MODULE, "KestrelSendPS2Command - %08X - %d - Exit.\n", (unsigned)ulCommand,
             (int)(result == PS2_COMMAND_ANSWERED));
  return result;
}

tPS2CommandResult PS2KbdSendCommandFor(ULONG ulCommand, HANDLE hAnswerEvent) {
  return PS2KbdSendAnswered(ulCommand, hAnswerEvent != NULL ? PS2_ANSWER_GIVEN : PS2_ANSWER_NONE, hAnswerEvent);
}

BOOL PS2KbdSendCommand(ULONG ulCommand, HANDLE hAnswerEvent) {
  return PS2KbdSendCommandFor(ulCommand, hAnswerEvent) == PS2_COMMAND_ANSWERED;
}

BOOL KestrelSendPS2Command(ULONG ulCommand, HANDLE hAnswerEvent) { return PS2KbdSendCommand(ulCommand, hAnswerEvent); }

BOOL PS2KbdSendInfoCommand(ULONG ulCommand) { return PS2KbdSendInfoCommandFor(ulCommand) == PS2_COMMAND_ANSWERED; }

tPS2CommandResult PS2KbdSendInfoCommandFor(ULONG ulCommand) {
  return PS2KbdSendAnswered(ulCommand, PS2_ANSWER_INFO, NULL);
}

BOOL PS2KbdSendDataCommand(ULONG ulCommand) {
  return PS2KbdSendAnswered(ulCommand, PS2_ANSWER_DATA, NULL) == PS2_COMMAND_ANSWERED;
}

QDSTATUS PS2KbdSetChannel(tDevice* pKeyboard, ULONG ulChannel) {
  (void)pKeyboard;  // there is one PS/2 port
  ULONG ulCommand;
  if (ulChannel == 0) {
    ulCommand = PS2_CMD_CHANNEL_0;
  } else if (ulChannel == 1) {
    ulCommand = PS2_CMD_CHANNEL_1;
  } else {
    ASSERT_TEXT(FALSE, "FALSE");
    return QD_INVALID_PARAMETER;
  }
  BOOL bStatus = PS2KbdSendInfoCommand(ulCommand);
  if (bStatus) return QD_SUCCESS;
  ASSERT(bStatus);
  return QD_IOCONTROL_ERROR;
}

// The answer to the channel command arrives on the notification thread, which
// runs the handler that wants it: the command goes to the worker thread, queued
// only once the dispatcher has signalled the event that triggered it, so that
// this signal is not taken for the answer.
static BOOL s_bChannelZeroWanted = FALSE;

void PS2KbdDeferChannelZero(void) { s_bChannelZeroWanted = TRUE; }

void PS2KbdQueueDeferredWork(void) {
  if (!s_bChannelZeroWanted) return;
  s_bChannelZeroWanted = FALSE;
  WndQueueWorkItem(&g_pMainShare->WorkItemList, PS2KbdSelectChannelZero, NULL);
}

void WINAPI PS2KbdSelectChannelZero(PVOID) {
  QDSTATUS status = PS2KbdSetChannel(NULL, 0);
  ASSERT_TEXT(QD_SUCCESS == status, "QD_SUCCESS == status");
}
