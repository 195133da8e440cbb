// A small stand-in for the host around the module's objects: process globals, a
// device area with a device list, a shared main area with registration records,
// and the few host operations the registration and connect paths call.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "KestrelModule.h"
#include "SimEvents.h"

namespace iotest {

class ModuleWorld {
 public:
  ModuleWorld();
  ~ModuleWorld();
  ModuleWorld(const ModuleWorld&) = delete;
  ModuleWorld& operator=(const ModuleWorld&) = delete;

  // A device of this module, appended to the device list, extension initialised.
  tDevice* AddDevice(ULONG deviceType, ULONG busType, const std::string& devicePath = "");
  tHWEvent* Registration(const std::vector<simhost::EventItemEntry>& items, ULONG umdFlags = 1u << UMD_KESTREL);
  tEvent Withdrawal(const tDevice* pDevice, ULONG code) const { return simhost::EventRecord(pDevice->posDevice, code); }

  tDevMgrApi api{};
  tGlobals gbl{};
  tKSMain ksMain{};
  std::atomic<int> freedPreparsedData{0};

 private:
  std::unique_ptr<BYTE[]> deviceArea_;
  std::unique_ptr<BYTE[]> mainShare_;
  std::vector<std::unique_ptr<tKSTRDEVINFO>> extensions_;
  ULONG nextSlot_ = 0;
  ULONG nextDuid_ = 0x100;
};

// Stand-in notification routines (the real ones join with their own work).
struct RoutineCounters {
  std::atomic<int> started{0};
  std::atomic<int> stoppedByEvent{0};
};
RoutineCounters& Routines();
// Ends when the device's stop event is signalled.
DWORD WINAPI ObedientRoutine(LPVOID posDevice);
// Never looks at its stop event; waits for ReleaseStubbornRoutines() after
// ArmStubbornRoutines().
void ArmStubbornRoutines();
DWORD WINAPI StubbornRoutine(LPVOID posDevice);
void ReleaseStubbornRoutines();
// Waits (generous limit) until `count` routines have started in all.
bool WaitRoutinesStarted(int count);

}  // namespace iotest
