// Installs and removes the test bus as a device installer would: a root device
// with the bus's hardware id, registered with the system and given its driver from
// the INF file; removal through the class installer. The install call succeeds even
// when the driver did not start, so the installer then waits for the bus's control
// device to answer.
//
// Usage: kstrtest_install install <inf path> | remove | check
#include <windows.h>
// After windows.h, which they need.
#include <newdev.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>

#include "TestDriverClient.h"

namespace {

constexpr char kHardwareId[] = "root\\kstrbus";
constexpr char kDeviceName[] = "KSTRBUS";
// The system class of the INF file (GUID_DEVCLASS_SYSTEM).
constexpr GUID kSystemClass = {0x4D36E97D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// Generous: a fresh prefix starts the driver host first.
constexpr DWORD kStartLimitMs = 30000;
constexpr DWORD kRetryMs = 50;

int Fail(const char* what) {
  fprintf(stderr, "kstrtest_install: %s failed (error %lu)\n", what, GetLastError());
  return 1;
}

// The control device answers its version request once the bus has started.
bool BusAnswers() {
  HANDLE control = KstrTestOpen();
  if (control == INVALID_HANDLE_VALUE) return false;
  uint32_t version = 0;
  bool answered = KstrTestVersion(control, &version) && version == KSTRTEST_VERSION;
  KstrTestClose(control);
  return answered;
}

// There is no event to wait on for a driver that starts in another process: the
// control device is tried until it opens, within the limit.
bool WaitForBus(DWORD limitMs) {
  for (DWORD waited = 0; waited < limitMs; waited += kRetryMs) {
    if (BusAnswers()) return true;
    Sleep(kRetryMs);
  }
  return BusAnswers();
}

int Install(const char* infPath) {
  char fullPath[MAX_PATH];
  if (GetFullPathNameA(infPath, sizeof(fullPath), fullPath, nullptr) == 0) return Fail("GetFullPathNameA");
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kSystemClass, NULL);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof(device);
  if (!SetupDiCreateDeviceInfoA(set, kDeviceName, &kSystemClass, NULL, NULL, DICD_GENERATE_ID, &device)) {
    SetupDiDestroyDeviceInfoList(set);
    return Fail("SetupDiCreateDeviceInfoA");
  }
  char ids[sizeof(kHardwareId) + 1] = {};
  memcpy(ids, kHardwareId, sizeof(kHardwareId));
  if (!SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, reinterpret_cast<BYTE*>(ids), sizeof(ids))) {
    SetupDiDestroyDeviceInfoList(set);
    return Fail("SetupDiSetDeviceRegistryPropertyA");
  }
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
    SetupDiDestroyDeviceInfoList(set);
    return Fail("DIF_REGISTERDEVICE");
  }
  SetupDiDestroyDeviceInfoList(set);
  BOOL reboot = FALSE;
  if (!UpdateDriverForPlugAndPlayDevicesA(NULL, kHardwareId, fullPath, INSTALLFLAG_FORCE, &reboot))
    return Fail("UpdateDriverForPlugAndPlayDevicesA");
  if (!WaitForBus(kStartLimitMs)) {
    // Seen under Wine when the prefix's graphics driver is not the null driver and
    // there is no display: the root device is registered, its driver never starts.
    fprintf(stderr,
            "kstrtest_install: the bus was installed but its control device does not answer"
            " (without a display, the prefix needs the null graphics driver)\n");
    return 1;
  }
  printf("kstrtest_install: the test bus is installed and answers\n");
  return 0;
}

bool IsBus(HDEVINFO set, SP_DEVINFO_DATA* device) {
  char ids[256] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_HARDWAREID, NULL, reinterpret_cast<BYTE*>(ids),
                                         sizeof(ids) - 2, NULL))
    return false;
  for (const char* id = ids; *id != 0; id += strlen(id) + 1)
    if (lstrcmpiA(id, kHardwareId) == 0) return true;
  return false;
}

int Remove() {
  HDEVINFO set = SetupDiGetClassDevsA(NULL, NULL, NULL, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return Fail("SetupDiGetClassDevsA");
  int removed = 0;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof(device);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    if (!IsBus(set, &device)) continue;
    if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
      SetupDiDestroyDeviceInfoList(set);
      return Fail("DIF_REMOVE");
    }
    ++removed;
  }
  SetupDiDestroyDeviceInfoList(set);
  printf("kstrtest_install: %d test bus device(s) removed\n", removed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "install") == 0) return Install(argv[2]);
  if (argc == 2 && strcmp(argv[1], "remove") == 0) return Remove();
  if (argc == 2 && strcmp(argv[1], "check") == 0) return WaitForBus(kStartLimitMs) ? 0 : 1;
  fprintf(stderr, "usage: kstrtest_install install <inf path> | remove | check\n");
  return 2;
}
