// One scenario from a fresh host to its leak checks.
#include "ScenarioRun.h"

#include <algorithm>

#include "Bench.h"
#include "CallRecords.h"
#include "DevicePaths.h"
#include "DriverRequests.h"
#include "ScenarioParser.h"
#include "Settle.h"
#include "Timeline.h"
#include "Verb.h"

namespace kstrsim {

// Takes one scenario from bench setup to verdict: BeginRun readies the bench and creates the host,
// RunStep carries out one parsed step at a time, and EndRun settles the world, tears it down and
// looks for leaks. They share the ScenarioRun, where an action notes the point from which the
// expectations after it read. Failures go through Fail, which returns false so that a caller can
// return its result directly. EndRun returns false at once when there is no host.
bool SetDefaultDisplayFlags();  // ModuleVerbs.cpp

namespace {

// The end of a scenario: what it left behind fails it.
bool CheckLeaks(ScenarioRun& run, const std::vector<SimLeakedLock>& locks, const std::string& benchLeaks) {
  std::string leaks;
  for (const SimLeakedLock& lock : locks)
    leaks += "\n    remove lock of " + DeviceLabel(run, lock.DUID) + " (module " + std::to_string(lock.lUMD) + ", " +
             std::to_string(lock.lCount) + " holder(s))";
  leaks += benchLeaks;
  if (leaks.empty()) return true;
  Step end;
  end.line = 0;
  return run.Fail(end, "nothing left behind at the end", "leaked:" + leaks);
}

}  // namespace

void ScenarioRun::SetAnswer(const Step& step, int64_t value) {
  // Starting from a fresh LastAnswer puts count back to -1 and empties bytes, so this answer does
  // not carry the reply of an earlier device-control request.
  answer = LastAnswer();
  answer.what = step.source;
  answer.present = true;
  answer.value = value;
  answer.line = step.line;
}

void ScenarioRun::Tell(StoryEntry entry) {
  if (options.story) story.push_back(std::move(entry));
}

bool ScenarioRun::Fail(const Step& step, const std::string& expected, const std::string& instead) {
  // A later failure leaves the first one's text alone but still returns false to its caller.
  if (!failed) {
    failed = true;
    failure.line = step.line;
    failure.expected = expected;
    failure.instead = instead;
  }
  return false;
}

std::string ScenarioRun::NameOfDuid(uint64_t duid) const {
  // Devices without a host record also hold 0, so without this check the first of them would lend
  // its name.
  if (duid == 0) return "";
  for (const auto& [name, device] : devices)
    if (device.duid == duid) return name;
  return "";
}

WorldDevice* ScenarioRun::Device(const std::string& name) {
  auto it = devices.find(name);
  return it == devices.end() ? nullptr : &it->second;
}

// The result points into the client's registrations vector and holds only until that vector
// changes.
const WorldClient::Registration* ScenarioRun::RegistrationOf(uint64_t record, std::string* client) const {
  for (const auto& [name, c] : clients)
    for (const WorldClient::Registration& reg : c.registrations)
      if ((uint64_t)(ULONG_PTR)reg.record == record) {
        if (client) *client = name;
        return &reg;
      }
  return nullptr;
}

bool ScenarioRun::IsScenarioCall(unsigned sequence) const {
  // Both ends count: the range 5 to 7 covers 5, 6 and 7.
  for (const auto& range : scenarioCalls)
    if (sequence >= range.first && sequence <= range.second) return true;
  return false;
}

unsigned ScenarioRun::NextSequence() const {
  if (host == nullptr) return 0;
  std::lock_guard guard(host->recorder.lock);
  return host->recorder.ulNextSequence;
}

// The bench comes before the host, so that its picture of what existed beforehand holds nothing
// the host makes.
bool BeginRun(ScenarioRun& run) {
  std::string why;
  if (!BenchBegin(run, &why)) return run.Fail(Step(), "a fresh " + std::string(BenchName()) + " bench", why);
  SetDefaultDisplayFlags();
  // Like a real host, the simulated one offers HID support.
  SimHostConfig config;
  config.bHidSupport = TRUE;
  run.host = SimHostCreate(&config);
  if (run.host == nullptr) return run.Fail(Step(), "a fresh host", "the host's shared areas could not be made");
  if (!BenchHostReady(run, &why))
    return run.Fail(Step(), "the host's slots of the " + std::string(BenchName()) + " bench", why);
  CaptureTraceLines(true);
  return true;
}

namespace {

// Opens the step's chapter once the entries of the steps before it are out.
void BeginStep(ScenarioRun& run, const Step& step) {
  FlushTimeline(run);
  if (!step.chapter.empty()) PrintChapter(run, step.chapter);
  PrintStepHeader(run, step);
}

bool RecordExpectation(ScenarioRun& run, const Step& step, bool held) {
  StoryEntry entry{StoryEntry::Kind::Expectation, step.source};
  entry.line = step.line;
  entry.passed = held;
  run.Tell(entry);
  return held;
}

}  // namespace

bool RunStep(ScenarioRun& run, const Step& step) {
  bool action = IsAction(*step.verb);
  bool isSettle = std::string(step.verb->name) == "settle";
  // An action waits only when actions run in order, it has no `nowait` and the step before was not
  // `settle asleep`. An expectation waits in every case; `settle` does not, since it does its own
  // waiting with its own limit.
  bool waitFirst = action ? run.options.actionsInOrder && !step.noWait && !run.nextActionAtOnce : !isSettle;
  if (waitFirst) {
    std::string busy;
    if (!SettleWorld(run, run.options.settleLimitMs, &busy)) {
      BeginStep(run, step);
      bool failed = run.Fail(step, std::string("a quiet world before the ") + (action ? "action" : "expectation"),
                             "still busy:" + busy);
      return action ? failed : RecordExpectation(run, step, failed);
    }
  }
  BeginStep(run, step);
  if (action) {
    // Taken before the step runs, so its own calls fall inside the window: if the next number is
    // 41, the window starts at 41.
    run.windowStart = run.NextSequence();
    run.requestsAtAction = CountRequests(run);
  }
  bool ok = action || isSettle ? RunStepLettingGoLate(run, step, run.options.settleLimitMs)
                               : CheckExpectation(run, step);
  // An expectation that fails while something still runs (a step that did not wait,
  // a request held, a clock) says what, since that may be what it missed.
  if (!ok && !action && run.failure.line == step.line) {
    std::string going = StillGoing(run) + HeldRequests(run);
    if (!going.empty() && run.failure.instead.find("\n  still going:") == std::string::npos)
      run.failure.instead += "\n  still going:" + going;
  }
  run.nextActionAtOnce = isSettle && step.Has("asleep");
  if (isSettle) FlushTimeline(run);
  if (!action && !isSettle) RecordExpectation(run, step, ok);
  ConsumeRecords(run);
  return ok;
}

bool EndRun(ScenarioRun& run) {
  if (run.host == nullptr) return false;
  std::string busy;
  bool quiet = SettleWorld(run, run.options.settleLimitMs, &busy);
  FlushTimeline(run);
  Step end;
  if (!quiet) run.Fail(end, "a quiet world at the end", "still busy:" + busy);
  // Requests still held go on, so that the module's threads can end.
  LetGoAll(run);
  // A scenario that leaves the module running gets the host's shutdown.
  if (run.host->moduleState == SIM_MODULE_RUNNING) {
    if (!run.options.quiet && !run.options.json) printf("-- end: the host exits the module\n");
    SimHostExitModule(run.host);
  }
  SimHostUnloadModule(run.host);
  // The result is not looked at here; the leak checks below report what remains.
  SettleWorld(run, run.options.settleLimitMs, &busy);
  FlushTimeline(run);
  // Kinds without a destroy function, such as host devices on the simulated bench, are skipped.
  for (auto& [name, device] : run.devices)
    if (PathOf(device.kind).destroy != nullptr) PathOf(device.kind).destroy(run, device);
  for (WorldDevice& device : run.retired)
    if (PathOf(device.kind).destroy != nullptr) PathOf(device.kind).destroy(run, device);
  run.retired.clear();
  // The locks are read while the host still exists, but after the unload, when the module has had
  // its chance to release them.
  std::vector<SimLeakedLock> locks = SimHostLeakedLocks(run.host);
  CaptureTraceLines(false);
  SimHostDestroy(run.host);
  run.host = nullptr;
  for (auto& [name, client] : run.clients) simhost::ClientDestroy(client.client);
  run.clients.clear();
  // BenchEnd comes last because it compares with the state before the host. A leak is recorded
  // through Fail, so the return below sees it.
  CheckLeaks(run, locks, BenchEnd(run));
  return !run.failed;
}

}  // namespace kstrsim
