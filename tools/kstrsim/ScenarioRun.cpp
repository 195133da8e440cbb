// One scenario from a fresh host to its leak checks.
#include "ScenarioRun.h"

#include <algorithm>

#include "Bench.h"
#include "DevicePaths.h"
#include "Settle.h"
#include "Timeline.h"
#include "Verb.h"

namespace kstrsim {

bool SetDefaultDisplayFlags();  // ModuleVerbs.cpp

namespace {

bool IsExpectation(const Step& step) {
  std::string name = step.verb->name;
  return name.rfind("expect ", 0) == 0 || name == "settle";
}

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
  answer = LastAnswer();
  answer.what = step.source;
  answer.present = true;
  answer.value = value;
  answer.line = step.line;
}

bool ScenarioRun::Fail(const Step& step, const std::string& expected, const std::string& instead) {
  if (!failed) {
    failed = true;
    failure.line = step.line;
    failure.expected = expected;
    failure.instead = instead;
  }
  return false;
}

std::string ScenarioRun::NameOfDuid(uint64_t duid) const {
  if (duid == 0) return "";
  for (const auto& [name, device] : devices)
    if (device.duid == duid) return name;
  return "";
}

WorldDevice* ScenarioRun::Device(const std::string& name) {
  auto it = devices.find(name);
  return it == devices.end() ? nullptr : &it->second;
}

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
  for (const auto& range : scenarioCalls)
    if (sequence >= range.first && sequence <= range.second) return true;
  return false;
}

unsigned ScenarioRun::NextSequence() const {
  if (host == nullptr) return 0;
  std::lock_guard<std::mutex> guard(host->recorder.lock);
  return host->recorder.ulNextSequence;
}

bool BeginRun(ScenarioRun& run) {
  std::string why;
  if (!BenchBegin(run, &why)) return run.Fail(Step(), "a fresh " + std::string(BenchName()) + " bench", why);
  SetDefaultDisplayFlags();
  // Like a real host, the simulated one offers HID support.
  SimHostConfig config;
  config.bHidSupport = TRUE;
  run.host = SimHostCreate(&config);
  if (run.host == nullptr) return run.Fail(Step(), "a fresh host", "the host's shared areas could not be made");
  CaptureTraceLines(true);
  return true;
}

bool RunStep(ScenarioRun& run, const Step& step) {
  if (IsExpectation(step) && step.verb->run != nullptr && std::string(step.verb->name) != "settle") {
    std::string busy;
    if (!SettleWorld(run, run.options.settleLimitMs, &busy)) {
      FlushTimeline(run);
      PrintStepHeader(run, step);
      return run.Fail(step, "a quiet world before the expectation", "still busy:" + busy);
    }
  }
  FlushTimeline(run);
  PrintStepHeader(run, step);
  if (!IsExpectation(step)) run.windowStart = run.NextSequence();
  bool ok = IsExpectation(step) && std::string(step.verb->name) != "settle" ? CheckExpectation(run, step)
                                                                            : step.verb->run(run, step);
  if (std::string(step.verb->name) == "settle") FlushTimeline(run);
  return ok;
}

bool EndRun(ScenarioRun& run) {
  if (run.host == nullptr) return false;
  std::string busy;
  bool quiet = SettleWorld(run, run.options.settleLimitMs, &busy);
  FlushTimeline(run);
  Step end;
  if (!quiet) run.Fail(end, "a quiet world at the end", "still busy:" + busy);
  // A scenario that leaves the module running gets the host's shutdown.
  if (run.host->moduleState == SIM_MODULE_RUNNING) {
    if (!run.options.quiet && !run.options.json) printf("-- end: the host exits the module\n");
    SimHostExitModule(run.host);
  }
  SimHostUnloadModule(run.host);
  SettleWorld(run, run.options.settleLimitMs, &busy);
  FlushTimeline(run);
  for (auto& [name, device] : run.devices)
    if (PathOf(device.kind).destroy != nullptr) PathOf(device.kind).destroy(run, device);
  std::vector<SimLeakedLock> locks = SimHostLeakedLocks(run.host);
  CaptureTraceLines(false);
  SimHostDestroy(run.host);
  run.host = nullptr;
  for (auto& [name, client] : run.clients) simhost::ClientDestroy(client.client);
  run.clients.clear();
  CheckLeaks(run, locks, BenchEnd(run));
  return !run.failed;
}

}  // namespace kstrsim
