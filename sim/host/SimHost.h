// The simulated host device manager: the shared areas, the device list, the remove
// locks, the work-item list, the interface record handed to the module, loading
// the module and its window thread, and the recording of every call.
//
// One host exists at a time in a process (the slots are plain function pointers
// without a context, so they reach the host through SimHostCurrent()).
//
// ---------------------------------------------------------------------------
// How the host is put together
// ---------------------------------------------------------------------------
// 1. Slot installers. SimHostCreate fills the default slots (3-6, 8, 9, 14, 17,
//    18 and the device-control entry at tMainShare+0x53E20), then calls these
//    installers in this order; each sets its slots of pHost->api and may own
//    fields of the shared areas and state of its own. SimHostDestroy calls the
//    matching removers in reverse order before the areas go.
//      SimPlugEventsInstall / SimPlugEventsRemove         (SimPlugEvents.cpp)
//         slot 10 DeviceDispatchEvent and the registration storage of the main
//         area; the clients and their registrations are in SimEvents.h
//      SimPlugProductsInstall / SimPlugProductsRemove     (SimPlugProducts.cpp)
//         slots 13 DeviceGetParameter, 16 DeviceFindInfo, the product table
//      SimPlugConfigMgrInstall / SimPlugConfigMgrRemove   (SimPlugConfigMgr.cpp)
//         slots 23 pHidD_GetHidGuid, 36-38 configuration manager (HostPnp.h)
//      SimPlugHidInstall / SimPlugHidRemove               (SimPlugHid.cpp)
//         slots 19, 20 preparsed data, 24, 25, 27, 29 HID parsing (Linux only)
//    Slot 11 DeviceRegisterEvent stays NULL. A new part of the host gets an
//    installer pair of its own, called from SimHostCreate and SimHostDestroy.
// 2. Any slot may be changed or set to NULL after SimHostCreate and before
//    SimHostInitModule (tests do that); pHost->api is the record the module gets.
// 3. Recording: a slot of your own records itself with SimHostRecordBegin /
//    SimHostRecordEnd (direction SIM_CALL_TO_HOST), so it shows in the timeline.
//    Record at entry, so nested calls appear after their caller. Convention: a
//    device argument or result is recorded as its DUID, other pointers as their
//    address, values as they are (DeviceCreate and DeviceGet record the DUID of
//    the device they return, 0 for none).
// 4. Devices: SimHostFindDevice / SimHostAddForeignDevice / SimHostDevicePosition
//    and the remove-lock helpers below serve slots that need a device record.
//    Mind the lock order: the device-list mutex before the remove-lock mutex.
//    An event dispatch must never take the device-list mutex: the module stops
//    its threads while it holds it.
// 5. Module exports: pHost->module holds every export found (NULL when missing),
//    so an event client can call KestrelRegisterEvent and friends itself. Calls
//    into the module that are not control calls go through SimHostRecordBegin
//    with SIM_CALL_TO_MODULE.
//
// Shared areas as created: every field zero except the headers (lSize), the device
// list, the F-Lock owner (all ones), ullHidSupport (from the configuration), the
// device-control entry, the work-item list, and the instance handle, which
// SimHostLoadModule sets to the loaded library. The trace settings at 0x226C8 stay
// 0 unless a plug-in sets them.
//
// Walks: DeviceForEach holds the device-list mutex for the whole walk (it is
// recursive, so a callback may call DeviceGet, DeviceCreate or DeviceRemove on the
// same thread). A thread started by a callback that needs the list waits until the
// walk is over. A callback returning FALSE ends the walk.
//
// Removal: DeviceRemove waits for the holders of every remove-lock entry without
// holding the device-list mutex itself. A holder that does not let go within the
// limit is recorded as a leaked lock (SimHostLeakedLocks) and the removal is
// refused: the device stays in the list with its extension, so the holder never
// touches freed memory.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "KestrelHost.h"
#include "OrkaKstr.h"  // the exports' signatures
#include "SimRecorder.h"
#include "SimWorkItems.h"

#define SIM_DEFAULT_CAPACITY 80u
#define SIM_MAX_CAPACITY ((DEVICE_AREA_SIZE - DEVICE_AREA_STORAGE_OFFSET) / DEVICE_SLOT_SIZE)
// Long enough for any holder that lets go at all, even on a loaded machine.
#define SIM_DEFAULT_REMOVE_LIMIT_MS 30000u
#define SIM_MODULE_NAME "ORKAKSTR"
#define SIM_PROCESS_MAIN 1u

struct SimModule {
  HMODULE hModule;
  PFN_KestrelMainInit MainInit;
  PFN_KestrelMainExit MainExit;
  PFN_KestrelControl Control;
  PFN_KestrelRegisterEvent RegisterEvent;
  PFN_KestrelUnregisterEvent UnregisterEvent;
  PFN_KestrelEvaluateEventCompatibility EvaluateEventCompatibility;
  PFN_KestrelDeviceCleanup DeviceCleanup;
  PFN_KestrelDeviceControl DeviceControl;
};

enum SimModuleState {
  SIM_MODULE_NONE = 0,     // nothing loaded
  SIM_MODULE_LOADED,       // library loaded, not initialised
  SIM_MODULE_RUNNING,      // KestrelMainInit answered TRUE
  SIM_MODULE_REFUSED,      // KestrelMainInit answered FALSE
  SIM_MODULE_EXITED,       // KestrelMainExit done, window thread ended
};

struct SimHostConfig {
  ULONG ulCapacity = SIM_DEFAULT_CAPACITY;      // device slots (at most SIM_MAX_CAPACITY)
  ULONG ulProcessType = SIM_PROCESS_MAIN;       // 0 = client process
  BOOL bStartWorkItems = TRUE;                  // run the work-item list's worker
  BOOL bHidSupport = FALSE;                     // tMainShare+0x53E60
  DWORD dwRemoveLimitMs = SIM_DEFAULT_REMOVE_LIMIT_MS;  // DeviceRemove's wait for holders
};

// A remove lock that was still held when DeviceRemove gave up waiting.
struct SimLeakedLock {
  ULONGLONG DUID;
  LONG lUMD;    // entry that was held
  LONG lCount;  // holders at the limit
};

// One request of QD_SEND_INPUT as the system would take it (SimSystemInput.cpp).
struct SimSystemInput {
  ULONG ulType;         // KESTREL_INPUT_KEYBOARD or KESTREL_INPUT_MOUSE
  USHORT wVk;           // keyboard form
  USHORT wScan;         // scan code, or the character with the Unicode flag
  ULONG dwKeyFlags;
  LONG lWheelData;      // wheel form
  ULONG dwMouseFlags;
  QDSTATUS status;      // what the entry answered
  DWORD dwThreadId;
};

struct SimHost {
  tDevMgrApi api;  // the record the module gets
  SimHostConfig config;

  // Shared areas (file mappings) and their views.
  HANDLE hDeviceAreaMapping;
  HANDLE hMainShareMapping;
  HANDLE hGlobalsMapping;
  tDeviceArea* pDeviceArea;
  tMainShare* pMainShare;
  tGlobals* pGbl;

  // Host-private state per device slot (not shared): a removal in progress.
  std::vector<BOOL> slotRemoving;
  ULONG ulNextDUID;

  SimModule module;
  SimModuleState moduleState;
  std::mutex moduleCallLock;  // init, control and exit never overlap
  HANDLE hWindowThread;
  DWORD dwWindowThreadId;
  HANDLE hInitDone;
  HWND hHostWindow;
  BOOL bInitResult;
  DWORD dwControlThreadId;  // the thread that created the host

  // Test hook: when not NULL, set once a DeviceRemove finds holders and starts
  // waiting for them.
  HANDLE hRemovalWaiting;

  // System input: every QD_SEND_INPUT request, decoded, in order. The entry answers
  // sendInputAnswer (tests set an error to take the module's assertion path); the
  // hook, when set, hears of each request as it arrives (benchmarks).
  std::mutex inputLock;
  std::condition_variable inputArrived;
  std::vector<SimSystemInput> systemInputs;
  QDSTATUS sendInputAnswer = QD_SUCCESS;
  std::function<void(const SimSystemInput&)> onSystemInput;

  // Test switches of the device slots: the next DeviceCreate calls that answer
  // NULL, and key-code table masks that stand in for a device's product's (by DUID).
  std::atomic<LONG> createRefusals{0};
  std::mutex settingsLock;
  std::map<ULONGLONG, ULONG> keyTableMasks;

  SimRecorder recorder;
  std::mutex leakLock;
  std::vector<SimLeakedLock> leaks;
};

// Life cycle ------------------------------------------------------------------
SimHost* SimHostCreate(const SimHostConfig* pConfig = nullptr);
// Exits the module if it runs, unloads it, stops the work-item list, frees all.
void SimHostDestroy(SimHost* pHost);
SimHost* SimHostCurrent();

// The module --------------------------------------------------------------------
// LoadLibraryA and the eight exports; FALSE when the library or KestrelMainInit is
// missing. Sets tMainShare's instance handle to the library.
BOOL SimHostLoadModule(SimHost* pHost, const char* pName = SIM_MODULE_NAME);
// Starts the window thread, which calls KestrelMainInit and then pumps messages.
// Returns the module's answer. After a refusal the window thread is ended at once.
BOOL SimHostInitModule(SimHost* pHost);
// KestrelControl on the calling thread; FALSE when the module is not running.
BOOL SimHostControl(SimHost* pHost, LONG lCode, PVOID pBuffer);
// KestrelMainExit, then the window thread ends once the module's WM_CLOSE has been
// handled; then the work-item list is stopped.
BOOL SimHostExitModule(SimHost* pHost);
void SimHostUnloadModule(SimHost* pHost);

// Devices -------------------------------------------------------------------------
// Position of the device's list item, QD_INVALID_POS for a record outside the list.
tPosition SimHostDevicePosition(SimHost* pHost, const tDevice* pDevice);
// The current device with this DUID, under the device-list mutex; no lock taken.
tDevice* SimHostFindDevice(SimHost* pHost, ULONGLONG DUID);
// Links pItem, which lies in the area at pAreaBase, last in pList under position pos,
// as the host links its device records. The caller holds the list's mutex.
void SimListAppend(void* pAreaBase, tList* pList, tListItem* pItem, tPosition pos);
// A device of another module (bit lUMD set, no extension, not locked); NULL when full.
tDevice* SimHostAddForeignDevice(SimHost* pHost, LONG lUMD, ULONG ulDeviceType, ULONG ulBusType);
ULONG SimHostDeviceCount(SimHost* pHost);
// The list in list order (under the device-list mutex).
std::vector<tDevice*> SimHostDevices(SimHost* pHost);
// The same, only the records of one device type.
std::vector<tDevice*> SimHostDevicesOfType(SimHost* pHost, ULONG ulDeviceType);

// The system-wide F-Lock state -----------------------------------------------------
// The state and the tick count of its last change in the device area, and who made
// it (all ones: nobody), as the host keeps them when a keyboard's F-Lock changes.
void SimHostSetFLockState(SimHost* pHost, ULONG ulState, ULONG ulTick, ULONGLONG ullOwner = ~0ull);

// Test switches of the device slots ---------------------------------------------------
// The next `count` DeviceCreate calls answer NULL (recorded as such); 0 ends it.
void SimHostRefuseCreates(SimHost* pHost, LONG count);
// DeviceGetParameter(device, 39) answers `mask` for this record from now on, in
// place of its product's table mask.
void SimHostSetKeyTableMask(SimHost* pHost, ULONGLONG DUID, ULONG mask);

// Remove locks (the host's side of the protocol) ----------------------------------
// Takes the lock as a module does: refused for a device lUMD did not create
// (except the host's index 0) and while a removal is pending.
BOOL SimHostAcquireRemoveLock(SimHost* pHost, LONG lUMD, tDevice* pDevice);
BOOL SimHostReleaseRemoveLock(SimHost* pHost, LONG lUMD, tDevice* pDevice);
// Test switch: marks (or clears) a pending removal on every entry of the device.
void SimHostSetRemovalPending(SimHost* pHost, tDevice* pDevice, BOOL bPending);
std::vector<SimLeakedLock> SimHostLeakedLocks(SimHost* pHost);

// Recording -----------------------------------------------------------------------
ULONG SimHostRecordBegin(SimHost* pHost, SimCallDirection direction, const char* pOperation,
                         std::initializer_list<ULONGLONG> args, const char* pDetail = nullptr);
void SimHostRecordEnd(SimHost* pHost, ULONG ulSequence, ULONGLONG result);
std::vector<SimCall> SimHostCalls(SimHost* pHost);
// Calls of one operation only (e.g. every "DeviceCreate"), in order.
std::vector<SimCall> SimHostCallsOf(SimHost* pHost, const char* pOperation);
std::string SimHostTimeline(SimHost* pHost);

// The default slots (also reachable for tests that build a record of their own).
tDevice* WINAPI SimDeviceCreate(ULONG ulLockId, ULONG ulDeviceType, LONG lUMD, ULONG ulReserved1,
                                ULONG ulReserved2, ULONG ulBusType, ULONG ulExtensionSize);
tDevice* WINAPI SimDeviceGet(LONG lUMD, ULONG ulLockId, ULONGLONG DUID);
QDSTATUS WINAPI SimDeviceSetInfo(tDevice* pDevice, const tProductRow* pInfo);
QDSTATUS WINAPI SimDeviceSetParent(LONG lUMD, tDevice* pChild, ULONGLONG ParentDUID, ULONG ulFlags);
QDSTATUS WINAPI SimDeviceShow(tDevice* pDevice, ULONG ulReserved, LONG lUMD, const ULONG* pFunctions,
                              const ULONG* pEvents);
BOOL WINAPI SimDeviceRemove(LONG lUMD, tDevice* pDevice, ULONG ulReason);
QDSTATUS WINAPI SimDeviceForEach(tDeviceCallback pCallback, PVOID pReserved, ULONG ulReserved, LONG lUMD);
void WINAPI SimDeviceReportUnsupported(ULONG ulKind, ULONG ulId, ULONG ulReserved);
void WINAPI SimDeviceScanComplete(void);
QDSTATUS WINAPI SimDeviceControlEntry(ULONGLONG ullDeviceId, ULONG ulFunction, PVOID pRequest);

// System input ---------------------------------------------------------------------
std::vector<SimSystemInput> SimHostSystemInputs(SimHost* pHost);
void SimHostClearSystemInputs(SimHost* pHost);
// Real-time wait until at least `count` inputs have arrived.
bool SimHostWaitSystemInputs(SimHost* pHost, size_t count, DWORD limitMs);
// "key vk 0000 scan 0030 flags 9", "wheel data -360 flags 800": the timeline's words.
std::string SimSystemInputText(const SimSystemInput& input);
// The system's key state after the inputs so far: the keys still down (one entry per
// press without its release, in the timeline's words), and the releases that came
// without a press. Both empty when every key that went down came up.
struct SimKeyBalance {
  std::vector<std::string> down;
  std::vector<std::string> unpressed;
};
SimKeyBalance SimHostKeyBalance(SimHost* pHost);

// Plug-in installers (see the top of this file).
void SimPlugEventsInstall(SimHost* pHost);
void SimPlugEventsRemove(SimHost* pHost);
void SimPlugProductsInstall(SimHost* pHost);
void SimPlugProductsRemove(SimHost* pHost);
void SimPlugConfigMgrInstall(SimHost* pHost);
void SimPlugConfigMgrRemove(SimHost* pHost);
void SimPlugHidInstall(SimHost* pHost);
void SimPlugHidRemove(SimHost* pHost);

// HID preparsed-data objects made by slot 19 and not yet freed through slot 20, in
// the whole process: a test that ends with more than it began with leaked them.
size_t SimHostLivePreparsedData();
#ifndef _WIN32
// Slot 19 as installed, for a test's own slot that wraps it.
BOOLEAN WINAPI SimHostHidGetPreparsedData(HANDLE hDevice, PVOID* ppPreparsedData);
#endif
