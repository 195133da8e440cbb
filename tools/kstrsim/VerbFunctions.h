// The run and check functions of the verb table (Verbs.cpp), by the file that holds them.
#pragma once
#include "ScenarioRun.h"
#include "Verb.h"

namespace kstrsim {

// BenchChoice.cpp: the benches a scenario runs on.
bool RunBenches(ScenarioRun& run, const Step& step);
// Gets no ScenarioRun, because checks happen while the file is read; what it needs from earlier
// steps has to come from ParseState.
std::string CheckBenches(ParseState& state, const Step& step, int* column);

// WorldVerbs.cpp: the world's devices and the actions on them.
bool RunDeclare(ScenarioRun& run, const Step& step);
// Apart from RunDeclare because its row demands a type and a bus, which the other declarations do
// not take.
bool RunHostDevice(ScenarioRun& run, const Step& step);
bool RunPlug(ScenarioRun& run, const Step& step);
bool RunUnplug(ScenarioRun& run, const Step& step);
bool RunSurpriseUnplug(ScenarioRun& run, const Step& step);
bool RunKey(ScenarioRun& run, const Step& step);
// The row admits -32768..32767, so the turn fits a signed 16-bit value and may be negative.
bool RunRoller(ScenarioRun& run, const Step& step);
// Every argument after the device is optional, so the function has to tell a field that was left
// out from one given as 0.
bool RunReceiverState(ScenarioRun& run, const Step& step);
bool RunPair(ScenarioRun& run, const Step& step);
bool RunUnpair(ScenarioRun& run, const Step& step);
bool RunConfigChange(ScenarioRun& run, const Step& step);
// Takes no arguments; its row stands with the module's verbs although the function is kept with
// the world's.
bool RunReenumerate(ScenarioRun& run, const Step& step);
// Serves both receiver and ps2-receiver, so a rule added here holds for USB and PS/2 receivers
// alike.
std::string CheckReceiverDeclaration(ParseState& state, const Step& step, int* column);
std::string CheckKey(ParseState& state, const Step& step, int* column);
std::string CheckReceiverState(ParseState& state, const Step& step, int* column);
std::string CheckPair(ParseState& state, const Step& step, int* column);

// KeyVerbs.cpp: a USB keyboard's keys by name, its sleep key and its key map.
bool RunPress(ScenarioRun& run, const Step& step);
bool RunRelease(ScenarioRun& run, const Step& step);
bool RunSleepKey(ScenarioRun& run, const Step& step);
bool RunKeyMap(ScenarioRun& run, const Step& step);
// Used by sleep-key and key-map, whose second arguments differ in kind, so only the device is
// common to both.
std::string CheckUsbKeyboard(ParseState& state, const Step& step, int* column);
// Shared by press and release.
std::string CheckKeyByName(ParseState& state, const Step& step, int* column);

// ModuleVerbs.cpp: the module's life and the host's calls into it.
bool RunLoad(ScenarioRun& run, const Step& step);
bool RunInit(ScenarioRun& run, const Step& step);
bool RunControl(ScenarioRun& run, const Step& step);
// One function for connect, disconnect and refresh. Their argument lists are empty, so the step's
// verb is all that tells them apart.
bool RunControlNamed(ScenarioRun& run, const Step& step);
bool RunExit(ScenarioRun& run, const Step& step);
bool RunUnload(ScenarioRun& run, const Step& step);
bool RunDebug(ScenarioRun& run, const Step& step);
bool RunRequest(ScenarioRun& run, const Step& step);
// No module is loaded yet when this runs; ParseState::moduleLoaded only says that a load step came
// earlier in the file.
std::string CheckLoad(ParseState& state, const Step& step, int* column);
std::string CheckDebug(ParseState& state, const Step& step, int* column);
std::string CheckUnload(ParseState& state, const Step& step, int* column);

// ClientVerbs.cpp: clients and their registrations.
bool RunClient(ScenarioRun& run, const Step& step);
bool RunRegister(ScenarioRun& run, const Step& step);
bool RunUnregister(ScenarioRun& run, const Step& step);
bool RunAnswer(ScenarioRun& run, const Step& step);

// Ps2Verbs.cpp: the PS/2 keyboard's reports and answers.
bool RunPs2State(ScenarioRun& run, const Step& step);
bool RunPs2Answers(ScenarioRun& run, const Step& step);
bool RunPs2Pair(ScenarioRun& run, const Step& step);
bool RunPs2Secure(ScenarioRun& run, const Step& step);
// Shared by ps2-state and ps2-secure; ps2-pair has its own check because it also declares a
// keyboard.
std::string CheckPs2Device(ParseState& state, const Step& step, int* column);
std::string CheckPs2Pair(ParseState& state, const Step& step, int* column);

// DeviceChangeVerbs.cpp: raw device-change broadcasts, lone arrivals, silent departures.
bool RunDeviceChange(ScenarioRun& run, const Step& step);
bool RunDeviceChangeName(ScenarioRun& run, const Step& step);
bool RunArrive(ScenarioRun& run, const Step& step);
bool RunVanish(ScenarioRun& run, const Step& step);
// Also used by interface-detail-fails, whose run function is among the fault verbs, so a change
// here affects four verbs.
std::string CheckHasInterfaces(ParseState& state, const Step& step, int* column);

// FaultVerbs.cpp: the fault switches of the drivers, the layer and the host.
bool RunOpensFail(ScenarioRun& run, const Step& step);
bool RunRequestTimesOut(ScenarioRun& run, const Step& step);
bool RunRequestFails(ScenarioRun& run, const Step& step);
// The delay ms is required and may be 0, while the code and the number of times may be left out.
bool RunRequestIgnoresCancel(ScenarioRun& run, const Step& step);
bool RunHostRefusesRegistration(ScenarioRun& run, const Step& step);
// The row lets times be 0, as ps2-reads-fail does with its number, so a count of zero has to be
// handled; the times of opens-fail and the request faults start at 1.
bool RunHostCreateFails(ScenarioRun& run, const Step& step);
bool RunSendInputFails(ScenarioRun& run, const Step& step);
bool RunPs2RefusesByte(ScenarioRun& run, const Step& step);
bool RunPs2RefusesRegistration(ScenarioRun& run, const Step& step);
bool RunPs2ReadsFail(ScenarioRun& run, const Step& step);
bool RunPs2TimeStampFails(ScenarioRun& run, const Step& step);
bool RunInterfaceDetailFails(ScenarioRun& run, const Step& step);

// DriverRequests.cpp: requests held and let go, and the expectations on requests.
bool RunHold(ScenarioRun& run, const Step& step);
bool RunLetGo(ScenarioRun& run, const Step& step);
bool RunExpectRequest(ScenarioRun& run, const Step& step);
// Its row has no count, unlike that of RunExpectRequest, where a count of 0 is allowed.
bool RunExpectNoRequest(ScenarioRun& run, const Step& step);

// HostSettingVerbs.cpp
bool RunHostStateFlags(ScenarioRun& run, const Step& step);
bool RunHostSuppression(ScenarioRun& run, const Step& step);
bool RunHostFLock(ScenarioRun& run, const Step& step);
bool RunTableMask(ScenarioRun& run, const Step& step);

// MarkVerb.cpp
bool RunMark(ScenarioRun& run, const Step& step);
std::string CheckMark(ParseState& state, const Step& step, int* column);

// ExpectCalls.cpp and ExpectRecord.cpp
bool RunExpectCall(ScenarioRun& run, const Step& step);
bool RunExpectNoCall(ScenarioRun& run, const Step& step);
// Checks both expect call and expect no call, so it cannot rely on count, which only the first
// accepts.
std::string CheckExpectCall(ParseState& state, const Step& step, int* column);
bool RunExpectRecord(ScenarioRun& run, const Step& step);
std::string CheckExpectRecord(ParseState& state, const Step& step, int* column);

// Settle.cpp
bool RunSettle(ScenarioRun& run, const Step& step);

// ExpectVerbs.cpp
bool RunExpectAnswer(ScenarioRun& run, const Step& step);
bool RunExpectEvent(ScenarioRun& run, const Step& step);
bool RunExpectInput(ScenarioRun& run, const Step& step);
bool RunExpectDevice(ScenarioRun& run, const Step& step);
// Accepts 0, so a scenario can expect an empty list.
bool RunExpectDevices(ScenarioRun& run, const Step& step);
bool RunExpectTrace(ScenarioRun& run, const Step& step);
bool RunExpectNoTrace(ScenarioRun& run, const Step& step);
// The word more is an argument and not part of the verb's name, so the row is found under "expect
// nothing".
bool RunExpectNothingMore(ScenarioRun& run, const Step& step);
std::string CheckExpectDevice(ParseState& state, const Step& step, int* column);

}  // namespace kstrsim
