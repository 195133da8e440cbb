// The display client: the event and the section of the display, and this process's
// entry in the section's client table.
#include <cstring>

#include "DebugDisplay.h"

tBsSection* BsData = NULL;
HANDLE BsEvent = NULL;
// Kept open while connected: the section lives as long as a process holds it.
static HANDLE g_hBsSection = NULL;

static constexpr size_t kEventNameSize = 64;

static std::atomic_ref<DWORD> ClientEntry(tBsSection* pData, DWORD ulIndex) {
  return std::atomic_ref<DWORD>(pData->ulClientPid[ulIndex]);
}

BOOL BsCreateEvent(const char* pSectionName) {
  KESTREL_BS_TRACE("BsCreateEvent", "enter, BsEvent=0x%x", BsTraceValue(AtomicLoad(BsEvent)));
  char eventName[kEventNameSize];
  size_t length = strlen(pSectionName);
  if (length + sizeof(BS_EVENT_SUFFIX) <= sizeof(eventName)) {
    memcpy(eventName, pSectionName, length);
    memcpy(eventName + length, BS_EVENT_SUFFIX, sizeof(BS_EVENT_SUFFIX));
    HANDLE hEvent = CreateEventA(NULL, FALSE, FALSE, eventName);
    if (hEvent != NULL) {
      AtomicStore(BsEvent, hEvent);
      KESTREL_BS_TRACE("BsCreateEvent", "created BugShow event %s", eventName);
    } else {
      KESTREL_BS_ERROR("BsCreateEvent", "could not create BugShow event %s", eventName);
    }
  }
  KESTREL_BS_TRACE("BsCreateEvent", "exit");
  return AtomicLoad(BsEvent) != NULL ? TRUE : FALSE;
}

BOOL BsConnectSharedMemory(const char* pSectionName) {
  KESTREL_BS_TRACE("BsConnectSharedMemory", "entry, BsData is 0x%x", BsTraceValue(AtomicLoad(BsData)));
  HANDLE hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0, BS_SECTION_SIZE, pSectionName);
  if (hSection == NULL) {
    DWORD dwError = GetLastError();
    KESTREL_BS_ERROR("BsConnectSharedMemory", "CreateFileMapping failed, err=%d\n", (int)dwError);
    return FALSE;
  }
  BOOL bExisted = GetLastError() == ERROR_ALREADY_EXISTS;
  tBsSection* pData = (tBsSection*)MapViewOfFile(hSection, FILE_MAP_WRITE, 0, 0, 0);
  if (pData == NULL) {
    KESTREL_BS_ERROR("BsConnectSharedMemory", "MapViewOfFile failed\n");
    CloseHandle(hSection);
    return FALSE;
  }
  if (!bExisted) {
    KESTREL_BS_TRACE("BsConnectSharedMemory", "Clearing shared memory...\n");
    memset(pData, 0, BS_CLEARED_SIZE);
    KESTREL_BS_TRACE("BsConnectSharedMemory", "Cleared shared memory\n");
  }
  g_hBsSection = hSection;
  AtomicStore(BsData, pData);
  KESTREL_BS_TRACE("BsConnectSharedMemory", "ConnectSharedMemory success, set BsData to 0x%x\n", BsTraceValue(pData));
  return TRUE;
}

// A connection that is given up is undone whole: the next line connects anew, and
// a process that keeps failing to register must not pile up views and handles.
void BsDisconnectSharedMemory(void) {
  tBsSection* pData = AtomicLoad(BsData);
  AtomicStore(BsData, (tBsSection*)NULL);
  if (pData != NULL) UnmapViewOfFile(pData);
  if (g_hBsSection != NULL) CloseHandle(g_hBsSection);
  g_hBsSection = NULL;
}

// A client id of a process that has ended. Another user's process that cannot be
// opened still exists.
static bool BsProcessEnded(DWORD ulPid) {
  HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, ulPid);
  if (hProcess == NULL) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD dwWait = WaitForSingleObject(hProcess, 0);
  CloseHandle(hProcess);
  return dwWait == WAIT_OBJECT_0;
}

static BOOL BsClaimFreeEntry(tBsSection* pData, DWORD ulPid) {
  for (DWORD i = 0; i < BS_CLIENT_COUNT; ++i) {
    DWORD ulFree = 0;
    if (ClientEntry(pData, i).compare_exchange_strong(ulFree, ulPid, std::memory_order_relaxed)) {
      KESTREL_BS_TRACE("BsClientSavePid", "added client PID %d to shared memory", (int)ulPid);
      return TRUE;
    }
  }
  return FALSE;
}

// Entries of processes that ended without detaching (killed, or never unloaded
// the module) are given back, so that later processes can still register.
static void BsReclaimEndedClients(tBsSection* pData, DWORD ulSelf) {
  for (DWORD i = 0; i < BS_CLIENT_COUNT; ++i) {
    DWORD ulPid = ClientEntry(pData, i).load(std::memory_order_relaxed);
    if (ulPid == 0 || ulPid == ulSelf || !BsProcessEnded(ulPid)) continue;
    if (ClientEntry(pData, i).compare_exchange_strong(ulPid, 0, std::memory_order_relaxed))
      KESTREL_BS_TRACE("BsClientSavePid", "freed entry of ended client PID %d", (int)ulPid);
  }
}

BOOL BsClientSavePid(void) {
  tBsSection* pData = AtomicLoad(BsData);
  if (pData == NULL) return FALSE;
  DWORD ulSelf = GetCurrentProcessId();
  for (DWORD i = 0; i < BS_CLIENT_COUNT; ++i) {
    if (ClientEntry(pData, i).load(std::memory_order_relaxed) == ulSelf) {
      KESTREL_BS_TRACE("BsClientSavePid", "found client PID %d already in shared memory", (int)ulSelf);
      return TRUE;
    }
  }
  if (BsClaimFreeEntry(pData, ulSelf)) return TRUE;
  BsReclaimEndedClients(pData, ulSelf);
  if (BsClaimFreeEntry(pData, ulSelf)) return TRUE;
  KESTREL_BS_ERROR("BsClientSavePid", "no room for PID in shared memory");
  return FALSE;
}

void BsInitializeClient(void) {
  BsReadFlags();
  if (AtomicLoad(BsEvent) == NULL) BsCreateEvent(BS_SECTION_NAME);
  if (AtomicLoad(BsEvent) == NULL) return;
  if (AtomicLoad(BsData) != NULL) return;
  KESTREL_BS_TRACE("BsInitializeClient", "BsEvent is 0x%x and Bsdata is 0x%x", BsTraceValue(AtomicLoad(BsEvent)),
                   BsTraceValue(AtomicLoad(BsData)));
  if (!BsConnectSharedMemory(BS_SECTION_NAME)) {
    KESTREL_BS_ERROR("BsInitializeClient", "failed to open shared memory");
    return;
  }
  if (BsClientSavePid()) {
    KESTREL_BS_TRACE("BsInitializeClient", "Setting BsPresent to TRUE");
  } else {
    KESTREL_BS_TRACE("BsInitializeClient", "Failed to save PID in shared memory");
    BsDisconnectSharedMemory();
  }
}

void BsClientDetach(void) {
  tBsSection* pData = AtomicLoad(BsData);
  if (pData == NULL) return;
  DWORD ulSelf = GetCurrentProcessId();
  for (DWORD i = 0; i < BS_CLIENT_COUNT; ++i) {
    DWORD ulPid = ulSelf;
    ClientEntry(pData, i).compare_exchange_strong(ulPid, 0, std::memory_order_relaxed);
  }
}

// The library's unload ends the connection whole: a host that loads and unloads the
// module again must not collect a section view and two handles per cycle.
void BsClientClose(void) {
  BsClientDetach();
  BsForgetViewer();
  BsDisconnectSharedMemory();
  if (HANDLE hEvent = AtomicLoad(BsEvent)) CloseHandle(hEvent);
  AtomicStore(BsEvent, (HANDLE)NULL);
}
