// The Wine bench: the platform itself, under Wine. The registry is the prefix's and
// outlives the run, so the module's settings are saved at the start and put back at
// the end. The process's threads and handles are counted by the platform; Wine
// keeps threads and handles of its own, so only what is more at the end than at
// the start is the scenario's.
#include <windows.h>
#include <winternl.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "Bench.h"
#include "KeyboardPath.h"
#include "WineDevices.h"
#include "WineUsbPaths.h"

namespace kstrsim {

namespace {

// Threads of the module end on their own after its exit: a generous limit for them.
constexpr DWORD kThreadsEndMs = 10000;
constexpr DWORD kLookMs = 10;
// How long a top-level window may take over the configuration change.
constexpr UINT kBroadcastLimitMs = 5000;

struct SavedValue {
  HKEY root;
  const char* key;
  const char* name;
  bool present = false;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// Every value a scenario's `debug` line or the runner's defaults write.
SavedValue g_saved[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", "DebugLevel"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", "DebugFlags"},
    {HKEY_LOCAL_MACHINE, "SOFTWARE\\Quintel\\ORKA", "DebugLogFile"},
    {HKEY_CURRENT_USER, "SOFTWARE\\Quintel", "BsOrka"},
};

void SaveAndClear(SavedValue& value) {
  value.present = false;
  value.data.clear();
  HKEY hKey = NULL;
  if (RegOpenKeyExA(value.root, value.key, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS) return;
  DWORD size = 0;
  if (RegQueryValueExA(hKey, value.name, NULL, &value.type, NULL, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    value.present = RegQueryValueExA(hKey, value.name, NULL, &value.type, value.data.data(), &size) == ERROR_SUCCESS;
    RegDeleteValueA(hKey, value.name);
  }
  RegCloseKey(hKey);
}

void Restore(const SavedValue& value) {
  HKEY hKey = NULL;
  if (RegCreateKeyExA(value.root, value.key, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) != ERROR_SUCCESS) return;
  if (value.present)
    RegSetValueExA(hKey, value.name, 0, value.type, value.data.data(), (DWORD)value.data.size());
  else
    RegDeleteValueA(hKey, value.name);
  RegCloseKey(hKey);
}

using PFN_NtQueryInformationThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadStartAddress = 9;  // ThreadQuerySetWin32StartAddress

// A thread that one of the platform's libraries started (sechost's listener of
// device notifications stays for the life of the process) is the platform's.
bool StartedByPlatform(DWORD threadId) {
  static PFN_NtQueryInformationThread query = reinterpret_cast<PFN_NtQueryInformationThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
  HANDLE hThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (hThread == NULL || query == nullptr) {
    if (hThread != NULL) CloseHandle(hThread);
    return false;
  }
  PVOID start = nullptr;
  bool known = query(hThread, kThreadStartAddress, &start, sizeof(start), NULL) == 0;
  CloseHandle(hThread);
  HMODULE hModule = NULL;
  if (!known ||
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(start), &hModule))
    return false;
  char path[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetModuleFileNameA(hModule, path, sizeof(path));
  UINT length = GetSystemDirectoryA(system, sizeof(system));
  return length != 0 && _strnicmp(path, system, length) == 0;
}

// The process's threads that are not the platform's.
size_t ThreadsOfProcess() {
  HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (hSnapshot == INVALID_HANDLE_VALUE) return 0;
  size_t count = 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(hSnapshot, &entry); more; more = Thread32Next(hSnapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && !StartedByPlatform(entry.th32ThreadID)) ++count;
  CloseHandle(hSnapshot);
  return count;
}

// The process's handles, from the system's table of every process's handles
// (GetProcessHandleCount is a stub under Wine 8.0: it answers 0).
struct HandleEntry {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG access;
  USHORT backTrace;
  USHORT type;
  ULONG attributes;
  ULONG reserved;
};
static_assert(sizeof(HandleEntry) == 40, "SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX");
static_assert(offsetof(HandleEntry, handle) == 16 && offsetof(HandleEntry, type) == 30, "its fields");
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};
static_assert(offsetof(HandleTable, entries) == 16, "SYSTEM_HANDLE_INFORMATION_EX");
using PFN_NtQuerySystemInformation = LONG(WINAPI*)(int, PVOID, ULONG, PULONG);
using PFN_NtQueryObject = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kExtendedHandleInformation = 64;  // SystemExtendedHandleInformation
constexpr int kObjectName = 1;                  // ObjectNameInformation
constexpr int kObjectType = 2;                  // ObjectTypeInformation
constexpr LONG kInfoLengthMismatch = (LONG)0xC0000004;
constexpr int kTableTries = 8;

template <class T>
T NtFunction(const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

std::vector<HANDLE> HandlesOfProcess() {
  static const auto query = NtFunction<PFN_NtQuerySystemInformation>("NtQuerySystemInformation");
  std::vector<HANDLE> handles;
  if (query == nullptr) return handles;
  std::vector<BYTE> buffer(1 << 16);
  LONG status = kInfoLengthMismatch;
  for (int tries = 0; tries < kTableTries && status == kInfoLengthMismatch; ++tries) {
    ULONG needed = 0;
    status = query(kExtendedHandleInformation, buffer.data(), (ULONG)buffer.size(), &needed);
    if (status == kInfoLengthMismatch) buffer.resize(needed > buffer.size() ? needed + 4096 : buffer.size() * 2);
  }
  if (status != 0) return handles;
  const HandleTable* pTable = reinterpret_cast<const HandleTable*>(buffer.data());
  for (ULONG_PTR i = 0; i < pTable->count; ++i)
    if (pTable->entries[i].processId == GetCurrentProcessId())
      handles.push_back(reinterpret_cast<HANDLE>(pTable->entries[i].handle));
  return handles;
}

std::string Narrow(const UNICODE_STRING& text) {
  std::string out;
  for (USHORT i = 0; text.Buffer != nullptr && i < text.Length / sizeof(WCHAR); ++i)
    out += text.Buffer[i] < 0x80 ? (char)text.Buffer[i] : '?';
  return out;
}

// "Event", "Key \REGISTRY\...", as the sim bench names a handle.
std::string HandleLabel(HANDLE handle) {
  static const auto query = NtFunction<PFN_NtQueryObject>("NtQueryObject");
  if (query == nullptr) return "a handle";
  alignas(8) BYTE type[1024] = {}, name[2048] = {};
  std::string label = query(handle, kObjectType, type, sizeof(type) - 2, NULL) == 0
                          ? Narrow(*reinterpret_cast<UNICODE_STRING*>(type))
                          : "a handle";
  if (query(handle, kObjectName, name, sizeof(name) - 2, NULL) == 0) {
    std::string objectName = Narrow(*reinterpret_cast<UNICODE_STRING*>(name));
    if (!objectName.empty()) label += " \"" + objectName + "\"";
  }
  return label;
}

// The platform raises every debugger string as this exception before it looks for a
// debugger: a handler of the process sees the module's lines without one.
void (*g_observer)(const char*) = nullptr;
PVOID g_handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* pInfo) {
  const EXCEPTION_RECORD* pRecord = pInfo->ExceptionRecord;
  void (*observer)(const char*) = __atomic_load_n(&g_observer, __ATOMIC_ACQUIRE);
  if (observer != nullptr && pRecord->ExceptionCode == DBG_PRINTEXCEPTION_C && pRecord->NumberParameters >= 2 &&
      pRecord->ExceptionInformation[1] != 0)
    observer(reinterpret_cast<const char*>(pRecord->ExceptionInformation[1]));
  return EXCEPTION_CONTINUE_SEARCH;
}

const char kNoPs2Port[] = "not available on the Wine bench: it has no PS/2 port";

const DevicePath kPaths[] = {
    {NameKind::Receiver, "not available for a USB receiver", WineReceiverDeclare, WineReceiverPlug, WineReceiverUnplug,
     WineReceiverSurpriseUnplug, nullptr, nullptr, WineReceiverState, WineReceiverPair, WineReceiverUnpair,
     WineUsbDestroy, WineReceiverLocate},
    {NameKind::PairedKeyboard, "not available for a USB keyboard", nullptr, WinePairedKeyboardPlug,
     WinePairedKeyboardUnplug, WinePairedKeyboardSurpriseUnplug, KeyboardKey, KeyboardRoller, nullptr, nullptr, nullptr,
     nullptr, WinePairedKeyboardLocate},
    {NameKind::UsbKeyboard, "not available for a USB keyboard", WineKeyboardDeclare, WineKeyboardPlug,
     WineKeyboardUnplug, WineKeyboardSurpriseUnplug, KeyboardKey, KeyboardRoller, nullptr, nullptr, nullptr,
     WineUsbDestroy, WineKeyboardLocate},
    {NameKind::Ps2Keyboard, kNoPs2Port, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {NameKind::Ps2Receiver, kNoPs2Port, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {NameKind::Ps2PairedKeyboard, kNoPs2Port, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {NameKind::HostDevice, "not available: a host device has no hardware behind it", HostDeviceCreate, nullptr,
     HostDeviceUnplug, HostDeviceUnplug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {NameKind::Client, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const char* BenchName() { return "wine"; }

bool BenchBegin(ScenarioRun& run, std::string* why) {
  (void)why;
  WineDevicesBegin();
  for (SavedValue& value : g_saved) SaveAndClear(value);
  run.threadsBefore = ThreadsOfProcess();
  run.handlesBefore = HandlesOfProcess();
  return true;
}

bool BenchHostReady(ScenarioRun& run, std::string* why) { return WineInstallHostSlots(run.host, why); }

std::string BenchEnd(ScenarioRun& run) {
  WineDevicesEnd();
  for (const SavedValue& value : g_saved) Restore(value);
  std::string leaks;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadsEndMs);
  size_t threads = ThreadsOfProcess();
  while (threads > run.threadsBefore && std::chrono::steady_clock::now() < until) {
    Sleep(kLookMs);
    threads = ThreadsOfProcess();
  }
  if (threads > run.threadsBefore)
    leaks += "\n    " + std::to_string(threads - run.threadsBefore) + " thread(s) still running";
  // Each run of the module from init to unload leaves a handle of the host's thread,
  // an event and two semaphores open (the DLL links its compiler runtime, with the
  // thread-local storage of its trace texts, statically, and the host's thread
  // outlives the DLL), and the platform opens keys and pipes of its own on first
  // use. They cannot be told from the module's, so what is new is said with the
  // verdict and does not fail the scenario.
  std::string handles;
  for (HANDLE handle : HandlesOfProcess())
    if (std::find(run.handlesBefore.begin(), run.handlesBefore.end(), handle) == run.handlesBefore.end())
      handles += (handles.empty() ? "" : ", ") + HandleLabel(handle);
  if (!handles.empty()) {
    if (!run.notes.empty()) run.notes += "; ";
    run.notes += "handles new since the start: " + handles;
  }
  return leaks;
}

void BenchObserveDebugOutput(void (*observer)(const char* text)) {
  if (g_handler == nullptr && observer != nullptr) g_handler = AddVectoredExceptionHandler(1, OnException);
  __atomic_store_n(&g_observer, observer, __ATOMIC_RELEASE);
}

// The platform keeps nothing of what it raised.
void BenchForgetDebugOutput() {}

// The platform does not say which path a handle was opened on.
std::string BenchPathOfHandle(HANDLE handle) {
  (void)handle;
  return "";
}

void BenchConfigChanged() {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(HWND_BROADCAST, WM_DEVICECHANGE, DBT_CONFIGCHANGED, 0, SMTO_ABORTIFHUNG, kBroadcastLimitMs,
                      &result);
}

const DevicePath* BenchDevicePaths(size_t* count) {
  *count = sizeof(kPaths) / sizeof(kPaths[0]);
  return kPaths;
}

}  // namespace kstrsim
