/*
 * Sets up enough of a host for the module to run in a test: a zeroed device area and main share,
 * the global state and a table of host functions, all reachable through the module's global
 * pointers. The constructor publishes these pointers, AddDevice then appends records to the shared
 * device list, and the destructor cleans up each record before it takes the module off the host.
 * Because the pointers are global, one instance at a time can be in use. The thread routines at
 * the end stand in for device threads, either obeying the stop event or ignoring it until
 * released, and share counters that tests can wait on.
 */
#include "ModuleWorld.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ListMgr.h"
#include "ModuleOnHost.h"
#include "OrkaKstr.h"
#include "SimHost.h"
#include "TestSupport.h"
#include "Kestrel.h"

namespace iotest {

namespace {

// FreePreparsedData gets no context of its own and finds the counter through this pointer.
ModuleWorld* g_world = nullptr;

// Calls back for every record in the list and applies none of the filters it is passed. A position
// carries its byte offset into the device area in the bits under POS_OFFSET_MASK, and the record
// follows directly after its list item.
QDSTATUS WINAPI ForEachDevice(tDeviceCallback pCallback, PVOID, ULONG, LONG) {
  tList* pList = &g_pDeviceArea->DeviceList;
  for (tPosition pos = pList->First; pos != QD_INVALID_POS;) {
    tListItem* pItem = (tListItem*)((BYTE*)g_pDeviceArea + (pos & POS_OFFSET_MASK));
    // The next position is read before the callback, which may then change or unlink the current
    // item.
    pos = pItem->Next;
    pCallback((tDevice*)(pItem + 1));
  }
  return QD_SUCCESS;
}

BOOLEAN WINAPI FreePreparsedData(PVOID) {
  if (g_world) g_world->freedPreparsedData.fetch_add(1);
  return TRUE;
}

std::mutex g_routineLock;
std::condition_variable g_routineChanged;
HANDLE g_stubbornRelease = nullptr;

// The count goes up before the lock is taken. A waiter that has just read the old count still
// holds the lock until it sleeps, so the notification cannot slip in between and be lost.
void NoteStarted() {
  Routines().started.fetch_add(1);
  std::lock_guard<std::mutex> guard(g_routineLock);
  g_routineChanged.notify_all();
}

}  // namespace

ModuleWorld::ModuleWorld()
    : deviceArea_(new BYTE[DEVICE_AREA_SIZE]()), mainShare_(new BYTE[sizeof(tMainShare)]()) {
  auto* pArea = reinterpret_cast<tDeviceArea*>(deviceArea_.get());
  pArea->shareHeader.lSize = DEVICE_AREA_SIZE;
  // The area is zeroed, but an empty list is marked by QD_INVALID_POS, so both ends have to be
  // set.
  pArea->DeviceList.First = pArea->DeviceList.Last = QD_INVALID_POS;
  pArea->DeviceList.ulItemSize = DEVICE_SLOT_SIZE;
  pArea->DeviceList.ulDataSize = DEVICE_SLOT_SIZE - sizeof(tListItem);
  auto* pShare = reinterpret_cast<tMainShare*>(mainShare_.get());
  pShare->shareHeader.lSize = (LONG)sizeof(tMainShare);
  simhost::EventStorageInit(pShare);

  gbl.ulProcessType = 1;
  gbl.hMutexDeviceList = CreateMutexA(NULL, FALSE, NULL);
  gbl.hMutexRemoveLockList = CreateMutexA(NULL, FALSE, NULL);
  api.pDeviceArea = pArea;
  api.pGbl = &gbl;
  api.pMainShare = pShare;
  api.DeviceForEach = &ForEachDevice;
  api.DeviceDispatchEvent = &simhost::SimDeviceDispatchEvent;
  api.pHidD_FreePreparsedData = &FreePreparsedData;
  ksMain.hPS2KbdDriver = INVALID_HANDLE_VALUE;

  // All global pointers are in place before KestrelHandDownUpcalls runs.
  g_world = this;
  g_pDevMgrApi = &api;
  g_pDeviceArea = pArea;
  g_pGbl = &gbl;
  g_pMainShare = pShare;
  g_pKSMain = &ksMain;
  KestrelHandDownUpcalls();
}

ModuleWorld::~ModuleWorld() {
  // Threads the tests left running go first: they read the device records.
  tList* pList = &g_pDeviceArea->DeviceList;
  // The next position is read first, as the cleanup may change the item. The mutexes, the host
  // table and g_world stay valid until every record is done.
  for (tPosition pos = pList->First; pos != QD_INVALID_POS;) {
    tListItem* pItem = (tListItem*)((BYTE*)g_pDeviceArea + (pos & POS_OFFSET_MASK));
    pos = pItem->Next;
    KestrelDeviceCleanup((tDevice*)(pItem + 1));
  }
  CloseHandle(gbl.hMutexDeviceList);
  CloseHandle(gbl.hMutexRemoveLockList);
  ModuleOffHost();
  g_world = nullptr;
}

// Does the host's part of making a device: takes the next slot, links it into the list, fills in
// the record and attaches an initialised extension. The memory stays with this object, so the
// returned pointer must not be freed or used after it.
tDevice* ModuleWorld::AddDevice(ULONG deviceType, ULONG busType, const std::string& devicePath) {
  auto* pArea = reinterpret_cast<tDeviceArea*>(deviceArea_.get());
  ULONG offset = DEVICE_AREA_STORAGE_OFFSET + nextSlot_++ * DEVICE_SLOT_SIZE;
  // nextSlot_ has already been advanced, so the position's first part is one more than the slot
  // index: slot 0 gets 1. It wraps at 0xFFF.
  tPosition pos = MakePosition(nextSlot_ & 0xFFF, offset);
  auto* pItem = reinterpret_cast<tListItem*>(deviceArea_.get() + offset);
  SimListAppend(pArea, &pArea->DeviceList, pItem, pos);

  auto* pDevice = reinterpret_cast<tDevice*>(pItem + 1);
  pDevice->DUID = nextDuid_++;
  pDevice->posDevice = pos;
  pDevice->DeviceType = deviceType;
  pDevice->BusType = busType;
  pDevice->ParentDUID = ~0ull;
  pDevice->ulCreatedUMDs = 1u << UMD_KESTREL;
  snprintf(pDevice->sName, sizeof(pDevice->sName), "Test Device %u", (unsigned)pDevice->DUID);
  // Each extension is allocated separately, so the pointer in the record stays valid when the
  // vector grows.
  extensions_.push_back(std::make_unique<tKSTRDEVINFO>());
  pDevice->pKSTR = extensions_.back().get();
  KestrelDeviceInit(pDevice);
  // Written after KestrelDeviceInit, so the initial values cannot replace it. A path too long for
  // the field is cut off.
  snprintf(pDevice->pKSTR->sDevicePath, sizeof(pDevice->pKSTR->sDevicePath), "%s", devicePath.c_str());
  return pDevice;
}

tHWEvent* ModuleWorld::Registration(const std::vector<simhost::EventItemEntry>& items, ULONG umdFlags) {
  return simhost::EventRegistrationCreate(g_pMainShare, umdFlags, items);
}

// The counters live as long as the process and are not reset here, so a count includes routines
// started by earlier tests.
RoutineCounters& Routines() {
  static RoutineCounters counters;
  return counters;
}

// A thread gets its device as a list position packed into the pointer argument, and gets null back
// when no record is found there.
static tKSTRDEVINFO* InfoAt(LPVOID posDevice) {
  auto* pDevice = (tDevice*)ListGetAt(g_pDeviceArea, &g_pDeviceArea->DeviceList, (tPosition)(ULONG_PTR)posDevice);
  return pDevice ? KSTRDEVINFO(pDevice) : nullptr;
}

DWORD WINAPI ObedientRoutine(LPVOID posDevice) {
  tKSTRDEVINFO* pInfo = InfoAt(posDevice);
  // The stop event is read before the start is announced, so afterwards the routine no longer
  // touches the record. Without a record or event it still counts as started, then returns.
  HANDLE hStop = pInfo ? pInfo->hStopThreadEvent : nullptr;
  NoteStarted();
  if (hStop != nullptr && WaitForSingleObject(hStop, INFINITE) == WAIT_OBJECT_0)
    Routines().stoppedByEvent.fetch_add(1);
  return 0;
}

// Must run before a StubbornRoutine starts, as that routine picks up the event only once. The
// event is manual-reset, so one release frees all waiting routines, and it is reused by resetting
// it.
void ArmStubbornRoutines() {
  std::lock_guard<std::mutex> guard(g_routineLock);
  if (g_stubbornRelease == nullptr)
    g_stubbornRelease = CreateEventA(NULL, TRUE, FALSE, NULL);
  else
    ResetEvent(g_stubbornRelease);
}

DWORD WINAPI StubbornRoutine(LPVOID) {
  HANDLE hRelease;
  {
    // The lock covers only the copy of the handle; waiting while holding it would block
    // ReleaseStubbornRoutines for good.
    std::lock_guard<std::mutex> guard(g_routineLock);
    hRelease = g_stubbornRelease;
  }
  NoteStarted();
  WaitForSingleObject(hRelease, INFINITE);
  return 0;
}

void ReleaseStubbornRoutines() {
  std::lock_guard<std::mutex> guard(g_routineLock);
  if (g_stubbornRelease != nullptr) SetEvent(g_stubbornRelease);
}

// Returns true as soon as at least count routines have started, counted since the process began,
// and false when the time limit passes first.
bool WaitRoutinesStarted(int count) {
  std::unique_lock<std::mutex> guard(g_routineLock);
  return g_routineChanged.wait_for(guard, std::chrono::milliseconds(testsupport::kWaitLimitMs),
                                   [&] { return Routines().started.load() >= count; });
}

}  // namespace iotest
