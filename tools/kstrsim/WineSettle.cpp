// Settling on the Wine bench. The platform cannot say what its threads wait for, so
// quiet is read from the host's entries: no new entry (a call either way, a trace
// line of the module, a note of the host) for kQuietMs of real time, no call still
// under way, and the host's work-item list empty. The module traces every step it
// takes, so a module at work keeps adding entries.
//
// An inferred quiet can come early: the module may sit in a timed wait (a bounded
// driver request, a thread stop) before its next entry. So an expectation that
// does not hold in the settled world is checked again each time new entries have
// come and settled, until the settle limit; only then does it fail. Expectations
// that something did not happen (`expect nothing more`, `expect no-trace`) see the
// entries that came within the quiet period and no later.
#include <windows.h>

#include <chrono>

#include "DevicePaths.h"
#include "Settle.h"
#include "SimWorkItems.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

using Clock = std::chrono::steady_clock;

// Generous against Wine's thread switches, short against the 1 s limit of the
// module's driver requests: a wait of the module that runs past it is caught by
// the expectation's next look.
constexpr unsigned kQuietMs = 500;
// How often the bench looks at the host's entries while it waits for them.
constexpr DWORD kLookMs = 10;

struct Look {
  unsigned next = 0;  // the sequence number the next entry gets
  size_t open = 0;    // calls under way
  LONG workItems = 0;
};

Look LookAtHost(ScenarioRun& run) {
  Look look;
  if (run.host == nullptr) return look;
  {
    std::lock_guard guard(run.host->recorder.lock);
    look.next = run.host->recorder.ulNextSequence;
    look.open = SimRecordUnendedCountLocked(&run.host->recorder);
  }
  if (run.host->pMainShare != nullptr && run.host->pMainShare->WorkItemList.bRun)
    look.workItems = SimWorkItemCount(&run.host->pMainShare->WorkItemList);
  return look;
}

unsigned MsLeft(Clock::time_point until) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return ms > 0 ? (unsigned)ms : 0;
}

std::string Busy(ScenarioRun& run, const Look& look) {
  std::string busy;
  if (look.open) busy += "\n    " + std::to_string(look.open) + " call(s) still under way";
  if (look.workItems) busy += "\n    the work-item list holds " + std::to_string(look.workItems) + " item(s)";
  if (busy.empty()) busy = "\n    new entries kept coming (none of " + std::to_string(kQuietMs) + " ms without one)";
  (void)run;
  return busy;
}

// Waits until an entry with a sequence number of `next` or later arrives.
bool WaitForEntry(ScenarioRun& run, unsigned next, Clock::time_point until) {
  while (LookAtHost(run).next <= next) {
    if (MsLeft(until) == 0) return false;
    Sleep(kLookMs);
  }
  return true;
}

}  // namespace

// Timed waits cannot be told apart from other waits here: `settle asleep` waits for
// the same quiet as `settle`.
bool SettleWorld(ScenarioRun& run, unsigned limitMs, std::string* busy, bool timedWaitsSettle) {
  (void)timedWaitsSettle;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(limitMs);
  Look last = LookAtHost(run);
  Clock::time_point since = Clock::now();
  for (;;) {
    Look now = LookAtHost(run);
    if (now.next != last.next || now.open != 0 || now.workItems != 0) since = Clock::now();
    last = now;
    if (Clock::now() - since >= std::chrono::milliseconds(kQuietMs)) {
      LocateDevices(run);
      return true;
    }
    if (MsLeft(until) == 0) {
      *busy = Busy(run, now);
      return false;
    }
    Sleep(kLookMs);
  }
}

std::string StillGoing(ScenarioRun& run) {
  Look look = LookAtHost(run);
  return look.open == 0 && look.workItems == 0 ? "" : Busy(run, look);
}

bool CheckExpectation(ScenarioRun& run, const Step& step) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(run.options.settleLimitMs);
  for (;;) {
    const bool failedBefore = run.failed;
    const Failure failureBefore = run.failure;
    const auto matchedBefore = run.matched;
    const unsigned seen = LookAtHost(run).next;
    if (step.verb->run(run, step)) return true;
    if (failedBefore || MsLeft(until) == 0 || !WaitForEntry(run, seen, until)) return false;
    std::string busy;
    if (!SettleWorld(run, MsLeft(until), &busy)) return false;
    run.failed = failedBefore;
    run.failure = failureBefore;
    run.matched = matchedBefore;
  }
}

}  // namespace kstrsim
