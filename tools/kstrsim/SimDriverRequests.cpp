#include "DriverRequests.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "DevicePaths.h"
#include "SimDriver.h"
#include "SimPnp.h"
#include "ScenarioNames.h"
#include "SimDriver.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

constexpr size_t kShownBytes = 24;

std::string Described(const simdrv::RequestRecord& request) {
  std::string text = "code " + Hex(request.code) + ", " + std::to_string(request.input.size()) + " bytes";
  if (!request.input.empty()) text += ":";
  char byte[4];
  for (size_t i = 0; i < request.input.size() && i < kShownBytes; ++i) {
    snprintf(byte, sizeof(byte), " %02X", request.input[i]);
    text += byte;
  }
  if (request.input.size() > kShownBytes) text += " ...";
  return text;
}

bool Carries(const simdrv::RequestRecord& request, const Step& step) {
  if (step.Has("code") && request.code != (DWORD)step.Number("code", 0)) return false;
  const Arg* bytes = step.Keyword("bytes");
  return bytes == nullptr || (request.input.size() >= bytes->bytes.size() &&
                              std::equal(bytes->bytes.begin(), bytes->bytes.end(), request.input.begin()));
}

struct RequestWindow {
  simdrv::Driver* driver = nullptr;
  size_t first = 0;  // the history's index of requests[0]
  std::vector<simdrv::RequestRecord> requests;
};

// The device's driver and its requests since the window's start; false (the step
// failed) for a device without a driver.
bool WindowOf(ScenarioRun& run, const Step& step, const std::string& expected, RequestWindow* window) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  window->driver = device != nullptr ? DriverOfDevice(run, *device) : nullptr;
  if (window->driver == nullptr) return run.Fail(step, expected, name + " has no driver that requests reach");
  const ScenarioRun::RequestCounts* counts = &run.requestsAtAction;
  if (const Arg* since = step.Keyword("since")) counts = &run.requestsAtMark[since->text];
  auto it = counts->find(window->driver);
  window->first = it != counts->end() ? it->second : 0;
  window->requests = simdrv::HistorySince(window->driver, window->first);
  return true;
}

std::string Expected(const Step& step, const char* what) {
  std::string text = std::string(what) + " of " + step.Positional(0)->text;
  if (step.Has("code")) text += " with code " + Hex(step.Number("code", 0));
  if (const Arg* bytes = step.Keyword("bytes")) text += " carrying " + bytes->text;
  if (step.Has("count")) text += ", " + std::to_string(step.Number("count", 0)) + " of them";
  return text;
}

std::string Listed(const RequestWindow& window, const char* none) {
  if (window.requests.empty()) return none;
  std::string text;
  for (size_t i = 0; i < window.requests.size(); ++i)
    text += "\n    #" + std::to_string(window.first + i + 1) + "  " + Described(window.requests[i]);
  return text;
}

}  // namespace

ScenarioRun::RequestCounts CountRequests(ScenarioRun& run) {
  ScenarioRun::RequestCounts counts;
  for (auto& [name, device] : run.devices)
    if (simdrv::Driver* driver = DriverOfDevice(run, device)) counts[driver] = simdrv::HistoryCount(driver);
  return counts;
}

void LetGoAll(ScenarioRun& run) {
  for (const auto& [name, driver] : run.holds) simdrv::ReleaseHeld(driver);
  run.holds.clear();
}

std::string HeldRequests(ScenarioRun& run) {
  std::string text;
  for (const auto& [name, driver] : run.holds)
    text += "\n    " + name + "'s driver holds " + std::to_string(simdrv::PendingCount(driver)) +
            " pending request(s) until let-go";
  return text;
}

bool RunStepLettingGoLate(ScenarioRun& run, const Step& step, unsigned limitMs) {
  if (run.holds.empty()) return step.verb->run(run, step);
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::vector<std::pair<std::string, simdrv::Driver*>> holds(run.holds.begin(), run.holds.end());
  std::vector<std::string> letGo;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    if (ended.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return done; })) return;
    for (const auto& [name, driver] : holds)
      if (simdrv::ReleaseHeld(driver) != 0) letGo.push_back(name);
  });
  bool ok = step.verb->run(run, step);
  {
    std::lock_guard<std::mutex> guard(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  for (const std::string& name : letGo) {
    run.holds.erase(name);
    std::string text = "let go of " + name + "'s held request after " + std::to_string(limitMs) +
                       " ms: the step waited for it";
    ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_NOTE, "let-go", {}, text.c_str());
    SimHostRecordEnd(run.host, seq, 0);
  }
  return ok;
}

// Per driver in order: the first request not yet matched that has the code (any,
// without one) must carry the bytes. With count=, that many carry both, and all match.
bool RunExpectRequest(ScenarioRun& run, const Step& step) {
  std::string expected = Expected(step, "a request");
  RequestWindow window;
  if (!WindowOf(run, step, expected, &window)) return false;
  std::set<size_t>& matched = run.requestsMatched[window.driver];
  if (step.Has("count")) {
    std::vector<size_t> carrying;
    for (size_t i = 0; i < window.requests.size(); ++i)
      if (Carries(window.requests[i], step)) carrying.push_back(window.first + i);
    if ((int64_t)carrying.size() != step.Number("count", 0))
      return run.Fail(step, expected,
                      std::to_string(carrying.size()) + " did, of these:" + Listed(window, " none since the last action"));
    matched.insert(carrying.begin(), carrying.end());
    return true;
  }
  for (size_t i = 0; i < window.requests.size(); ++i) {
    const simdrv::RequestRecord& request = window.requests[i];
    if (matched.count(window.first + i) || (step.Has("code") && request.code != (DWORD)step.Number("code", 0)))
      continue;
    if (!Carries(request, step)) return run.Fail(step, expected, "the next one was #" + std::to_string(window.first + i + 1) + "  " + Described(request));
    matched.insert(window.first + i);
    return true;
  }
  return run.Fail(step, expected, Listed(window, "no request since the last action"));
}

bool RunExpectNoRequest(ScenarioRun& run, const Step& step) {
  std::string expected = Expected(step, "no request");
  RequestWindow window;
  if (!WindowOf(run, step, expected, &window)) return false;
  RequestWindow found = window;
  found.requests.clear();
  for (const simdrv::RequestRecord& request : window.requests)
    if (Carries(request, step)) found.requests.push_back(request);
  if (found.requests.empty()) return true;
  return run.Fail(step, expected, Listed(window, ""));
}

bool RunHold(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  simdrv::Driver* driver = device != nullptr ? DriverOfDevice(run, *device) : nullptr;
  if (driver == nullptr) return run.Fail(step, "holding a request of " + name, name + " has no driver yet");
  simdrv::Script script;
  script.action = simdrv::Action::Hold;
  script.code = (DWORD)step.Number("code", 0);
  simdrv::PushScript(driver, script);
  run.holds[name] = driver;
  return true;
}

bool RunLetGo(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  auto it = run.holds.find(name);
  if (it == run.holds.end()) return run.Fail(step, "letting go of " + name + "'s request", "no hold of " + name + " came before");
  size_t released = simdrv::ReleaseHeld(it->second);
  run.holds.erase(it);
  if (released == 0)
    return run.Fail(step, "letting go of " + name + "'s request", "its driver holds none: no request came since the hold");
  return true;
}

}  // namespace kstrsim
