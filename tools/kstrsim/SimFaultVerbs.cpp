// The fault switches of the simulated drivers and the layer, each as the situation
// it makes: an open that fails, a request that times out or fails, a driver that
// cannot cancel, the PS/2 port refusing a byte, its registration, its reads or its
// time stamp, an interface whose details cannot be read.
#include "DevicePaths.h"
#include "SimDriver.h"
#include "SimPnp.h"
#include "SimPs2.h"
#include "VerbFunctions.h"
#include "kwin32/testing.h"

namespace kstrsim {

namespace {

constexpr DWORD kDefaultOpenError = ERROR_FILE_NOT_FOUND;

// The device's driver, or a failure of the step that says why there is none.
simdrv::Driver* DriverFor(ScenarioRun& run, const Step& step, const char* what) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  simdrv::Driver* driver = device != nullptr ? DriverOfDevice(run, *device) : nullptr;
  if (driver == nullptr) run.Fail(step, std::string(what) + " of " + name, name + " has no driver (yet)");
  return driver;
}

// One script per request the fault spoils (times=, one without it).
bool PushScripts(ScenarioRun& run, const Step& step, const char* what, simdrv::Script script) {
  simdrv::Driver* driver = DriverFor(run, step, what);
  if (driver == nullptr) return false;
  script.code = (DWORD)step.Number("code", 0);
  for (int64_t i = 0; i < step.Number("times", 1); ++i) simdrv::PushScript(driver, script);
  return true;
}

}  // namespace

bool RunOpensFail(ScenarioRun& run, const Step& step) {
  (void)run;
  kwin32::FailNext("CreateFileA", (int)step.Number("times", 1), (DWORD)step.Number("error", kDefaultOpenError));
  return true;
}

bool RunRequestTimesOut(ScenarioRun& run, const Step& step) {
  simdrv::Script script;
  script.action = simdrv::Action::PendUntilCancel;
  return PushScripts(run, step, "a request that times out", script);
}

bool RunRequestFails(ScenarioRun& run, const Step& step) {
  simdrv::Script script;
  script.action = simdrv::Action::Fail;
  script.error = (DWORD)step.Number("error", ERROR_GEN_FAILURE);
  return PushScripts(run, step, "a request that fails", script);
}

bool RunRequestIgnoresCancel(ScenarioRun& run, const Step& step) {
  simdrv::Script script;
  script.action = simdrv::Action::IgnoreCancel;
  script.delayMs = (DWORD)step.Number("ms", 0);
  return PushScripts(run, step, "a request that finishes after its cancel", script);
}

bool RunPs2RefusesByte(ScenarioRun& run, const Step& step) {
  (void)run;
  simps2::Switches switches = simps2::GetSwitches();
  switches.refuseByte = (int)step.Positional(0)->number;
  simps2::SetSwitches(switches);
  return true;
}

bool RunPs2RefusesRegistration(ScenarioRun& run, const Step& step) {
  (void)run;
  simps2::Switches switches = simps2::GetSwitches();
  switches.refuseRegistration = !step.Has("off");
  simps2::SetSwitches(switches);
  return true;
}

bool RunPs2ReadsFail(ScenarioRun& run, const Step& step) {
  (void)run;
  simps2::Switches switches = simps2::GetSwitches();
  switches.failReads = (int)step.Positional(0)->number;
  simps2::SetSwitches(switches);
  return true;
}

bool RunPs2TimeStampFails(ScenarioRun& run, const Step& step) {
  (void)run;
  simps2::Switches switches = simps2::GetSwitches();
  switches.failTimeStamp = !step.Has("off");
  simps2::SetSwitches(switches);
  return true;
}

bool RunInterfaceDetailFails(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  DeviceInterfaces interfaces = device != nullptr ? InterfacesOfDevice(run, *device) : DeviceInterfaces{};
  if (interfaces.own == simpnp::kNoInterface)
    return run.Fail(step, "an interface of " + name + " whose details fail", name + " has no interface");
  simpnp::SetDetailError(interfaces.own, (DWORD)step.Number("error", ERROR_GEN_FAILURE));
  return true;
}

}  // namespace kstrsim
