// The simulated bench: the project's Win32 layer with the simulated world plugged
// in. The layer keeps the registry, the handles and the threads of the process,
// so a scenario starts from nothing and whatever it leaves behind is seen exactly.
#include <algorithm>

#include "Bench.h"
#include "KeyboardPath.h"
#include "Ps2Path.h"
#include "SimDriver.h"
#include "SimPnp.h"
#include "kwin32/testing.h"

namespace kstrsim {

namespace {

// One row per kind. Device paths replace their NULLs with their functions.
const DevicePath kPaths[] = {
    {NameKind::Receiver, "not available for a USB receiver", ReceiverDeclare, ReceiverPlug, ReceiverUnplug,
     ReceiverSurpriseUnplug, nullptr, nullptr, ReceiverState, ReceiverPair, ReceiverUnpair, ReceiverDestroy,
     ReceiverLocate, ReceiverDriver, ReceiverInterfaces},
    {NameKind::PairedKeyboard, "not available for a USB keyboard", nullptr, KeyboardInterfacePlug,
     KeyboardInterfaceUnplug, KeyboardInterfaceSurpriseUnplug, KeyboardInterfaceKey, KeyboardRoller, nullptr, nullptr,
     nullptr, nullptr, KeyboardInterfaceLocate, KeyboardDriver, KeyboardInterfacesOf},
    {NameKind::UsbKeyboard, "not available for a USB keyboard", KeyboardDeclare, KeyboardPlug, KeyboardUnplug,
     KeyboardSurpriseUnplug, KeyboardKey, KeyboardRoller, nullptr, nullptr, nullptr, KeyboardDestroy, KeyboardLocate,
     KeyboardDriver, KeyboardInterfacesOf},
    {NameKind::Ps2Keyboard, "not available: a corded PS/2 keyboard has no receiver", nullptr, Ps2Plug, Ps2Unplug,
     Ps2Unplug, Ps2Key, Ps2Roller, nullptr, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::Ps2Receiver,
     "not available: a PS/2 receiver's keys come from its keyboard, which it changes with ps2-pair", nullptr, Ps2Plug,
     Ps2Unplug, Ps2Unplug, nullptr, nullptr, Ps2ReceiverState, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::Ps2PairedKeyboard, "not available: a PS/2 cordless keyboard comes and goes with its receiver", nullptr,
     nullptr, nullptr, nullptr, Ps2Key, Ps2Roller, nullptr, nullptr, nullptr, Ps2Destroy, Ps2Locate, Ps2Driver},
    {NameKind::HostDevice, "not available: a host device has no hardware behind it", HostDeviceCreate, nullptr,
     HostDeviceUnplug, HostDeviceUnplug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {NameKind::Client, "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Implements the bench functions the runner calls, on top of the simulated Win32 layer and its
// plug-and-play world. BenchBegin clears both and notes the handles and threads that already
// exist; BenchEnd clears them again and reports what has been added since. The two share
// handlesBefore and threadsBefore in the run, so BenchEnd makes sense only after BenchBegin, and
// once the host and devices are gone. The remaining functions mostly pass straight through to the
// layer or hand out the device path table.
const char* BenchName() { return "simulated"; }

bool BenchBegin(ScenarioRun& run, std::string* why) {
  (void)why;
  // Clearing comes before the snapshot, so that the baseline describes the emptied world and not
  // leftovers of an earlier scenario.
  kwin32::RegistryClear();
  simpnp::Reset();
  for (const kwin32::LiveHandle& handle : kwin32::LiveHandles()) run.handlesBefore.push_back(handle.handle);
  run.threadsBefore = kwin32::LiveThreadCount();
  return true;
}

// Nothing needs preparing once the host exists, so this succeeds and leaves *why alone.
bool BenchHostReady(ScenarioRun& run, std::string* why) {
  (void)run, (void)why;
  return true;
}

std::string BenchEnd(ScenarioRun& run) {
  // The simulated world lets go of its own things first, so that they are not counted against the
  // scenario.
  simpnp::Reset();
  simdrv::ForgetHandlePaths();
  std::string leaks;
  size_t threads = kwin32::LiveThreadCount();
  // Threads are compared by number only: 3 before and 5 now reports 2 still running, while fewer
  // than before reports nothing.
  if (threads > run.threadsBefore)
    leaks += "\n    " + std::to_string(threads - run.threadsBefore) + " thread(s) still running";
  for (const kwin32::LiveHandle& handle : kwin32::LiveHandles()) {
    // Handles are compared by value, so one that was open before the scenario is not a leak.
    if (std::find(run.handlesBefore.begin(), run.handlesBefore.end(), handle.handle) != run.handlesBefore.end())
      continue;
    leaks += std::string("\n    a handle left open: ") + handle.kind +
             (handle.name.empty() ? "" : " \"" + handle.name + "\"");
  }
  // Registry contents are not reported as leaks; they are dropped so that the next scenario does
  // not find them.
  kwin32::RegistryClear();
  return leaks;
}

void BenchObserveDebugOutput(void (*observer)(const char* text)) { kwin32::SetDebugOutputObserver(observer); }

void BenchForgetDebugOutput() { kwin32::DebugOutputClear(); }

std::string BenchPathOfHandle(HANDLE handle) { return simdrv::PathOfHandle(handle); }

void BenchConfigChanged() { simpnp::BroadcastConfigChanged(); }

// The count is in rows, 8 at present, and follows the table when a row is added. The table is
// static, so the caller must not free it.
const DevicePath* BenchDevicePaths(size_t* count) {
  *count = sizeof(kPaths) / sizeof(kPaths[0]);
  return kPaths;
}

}  // namespace kstrsim
