// The host's slots on the Wine bench: the platform's HID library, as a real host
// hands it to its modules, so that Wine's HID class and HID parsing functions meet
// the module, and the device tree of the test bus (WineDevices.cpp). The two calls
// that fetch and free preparsed data are recorded like the simulated host's, so
// that the timeline names them and settling sees them.
#include <windows.h>

#include "SimHost.h"
#include "WineDevices.h"

namespace kstrsim {

namespace {

struct HidLibrary {
  PFN_HidD_GetPreparsedData getPreparsedData = nullptr;
  PFN_HidD_FreePreparsedData freePreparsedData = nullptr;
};

HidLibrary& Library() {
  static HidLibrary library;
  return library;
}

template <class T>
T Function(HMODULE library, const char* name) {
  return library == NULL ? nullptr : reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

ULONGLONG Arg(const void* p) { return (ULONGLONG)(ULONG_PTR)p; }

BOOLEAN WINAPI RecordedGetPreparsedData(HANDLE hDevice, PVOID* ppPreparsedData) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidD_GetPreparsedData", {Arg(hDevice)});
  BOOLEAN ok = Library().getPreparsedData != nullptr && Library().getPreparsedData(hDevice, ppPreparsedData);
  SimHostRecordEnd(pHost, seq, ok && ppPreparsedData != nullptr ? Arg(*ppPreparsedData) : 0);
  return ok;
}

BOOLEAN WINAPI RecordedFreePreparsedData(PVOID pPreparsedData) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "HidD_FreePreparsedData", {Arg(pPreparsedData)});
  BOOLEAN ok = Library().freePreparsedData != nullptr && Library().freePreparsedData(pPreparsedData);
  SimHostRecordEnd(pHost, seq, ok);
  return ok;
}

}  // namespace

bool WineInstallHostSlots(SimHost* pHost, std::string* why) {
  HMODULE hid = LoadLibraryA("hid.dll");
  if (hid == NULL) {
    *why = "the platform's HID library could not be loaded";
    return false;
  }
  Library().getPreparsedData = Function<PFN_HidD_GetPreparsedData>(hid, "HidD_GetPreparsedData");
  Library().freePreparsedData = Function<PFN_HidD_FreePreparsedData>(hid, "HidD_FreePreparsedData");
  tDevMgrApi& api = pHost->api;
  api.pHidD_GetPreparsedData = RecordedGetPreparsedData;
  api.pHidD_FreePreparsedData = RecordedFreePreparsedData;
  api.pHidP_GetCaps = Function<PFN_HidP_GetCaps>(hid, "HidP_GetCaps");
  api.pHidP_GetButtonCaps = Function<PFN_HidP_GetButtonCaps>(hid, "HidP_GetButtonCaps");
  api.pHidP_GetUsages = Function<PFN_HidP_GetUsages>(hid, "HidP_GetUsages");
  api.pHidP_UnsetUsages = Function<PFN_HidP_UnsetUsages>(hid, "HidP_UnsetUsages");
  WineDevicesInstallTree(pHost);
  return true;
}

}  // namespace kstrsim
