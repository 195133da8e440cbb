// The host's settings that the module reads, settable at any point of a scenario:
// the state flags and the notification-suppression value of the shared main area,
// the system-wide F-Lock state with the tick of its last change and its owner, and
// a keyboard's key-code table mask.
#include "KestrelAtomic.h"
#include "VerbFunctions.h"

namespace kstrsim {

bool RunHostStateFlags(ScenarioRun& run, const Step& step) {
  AtomicStore(run.host->pMainShare->ucStateFlags, (BYTE)step.Positional(0)->number);
  return true;
}

bool RunHostSuppression(ScenarioRun& run, const Step& step) {
  AtomicStore(run.host->pMainShare->ulNotificationSuppression, (ULONG)step.Positional(0)->number);
  return true;
}

// ago= puts the last change that many milliseconds back from now (the module
// measures from the tick count); owner= names who made it (nobody, without it).
bool RunHostFLock(ScenarioRun& run, const Step& step) {
  ULONGLONG owner = ~0ull;
  if (const Arg* who = step.Keyword("owner")) {
    WorldDevice* device = run.Device(who->text);
    if (device == nullptr || device->duid == 0)
      return run.Fail(step, "the F-Lock state set by " + who->text, who->text + " is not in the host's list");
    owner = device->duid;
  }
  ULONG tick = GetTickCount() - (ULONG)step.Number("ago", 0);
  SimHostSetFLockState(run.host, (ULONG)step.Positional(0)->number, tick, owner);
  return true;
}

bool RunTableMask(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  if (device == nullptr || device->duid == 0)
    return run.Fail(step, "a table mask for " + name, name + " is not in the host's list");
  SimHostSetKeyTableMask(run.host, device->duid, (ULONG)step.Positional(1)->number);
  return true;
}

}  // namespace kstrsim
