// Settling on the simulated bench: the layer knows what every thread waits for and
// the world knows what its drivers still have to complete, so quiet is exact.
#include "Settle.h"

#include "DevicePaths.h"

#include <chrono>

#include "SimTimer.h"
#include "SimWorkItems.h"
#include "Timeline.h"
#include "VerbFunctions.h"
#include "kwin32/testing.h"

namespace kstrsim {

namespace {

using Clock = std::chrono::steady_clock;

// Real milliseconds between looks at a worker that has an item queued behind a timed wait.
static constexpr DWORD kWorkerLookMs = 5;
// Real milliseconds an item must stay queued under sleeping threads before nobody is
// said to run it: a thread the layer does not know (a test's own) may have queued it a
// moment ago, with the worker's wake-up still to come.
static constexpr auto kNobodyRunsGrace = std::chrono::milliseconds(100);

LONG WorkItemsWaiting(ScenarioRun& run) {
  if (run.host == nullptr || run.host->pMainShare == nullptr) return 0;
  tWorkItemList* pList = &run.host->pMainShare->WorkItemList;
  return pList->bRun ? SimWorkItemCount(pList) : 0;
}

std::string Busy(ScenarioRun& run, bool timedWaitsSettle) {
  std::string busy;
  for (const kwin32::ThreadActivity& thread : kwin32::UnsettledThreads(timedWaitsSettle))
    busy += "\n    " + ThreadLabel(run, thread.id) + " is " + thread.state;
  if (size_t jobs = simworld::UnfinishedJobs())
    busy += "\n    the drivers still complete " + std::to_string(jobs) + " request(s)";
  if (LONG items = WorkItemsWaiting(run))
    busy += "\n    the work-item list holds " + std::to_string(items) + " item(s)";
  return busy;
}

}  // namespace

bool SettleWorld(ScenarioRun& run, unsigned limitMs, std::string* busy, bool timedWaitsSettle) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(limitMs);
  auto left = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return (DWORD)(ms > 0 ? ms : 0);
  };
  bool queuedUnderSleepers = false;
  Clock::time_point queuedUnderSleepersSince;
  for (;;) {
    bool done = simworld::WaitJobsDone(left()) && kwin32::WaitThreadsSettled(left(), timedWaitsSettle);
    // One look at all three at once: a driver completion may have woken a thread
    // after the threads were seen settled.
    if (done && simworld::UnfinishedJobs() == 0 && kwin32::UnsettledThreads(timedWaitsSettle).empty()) {
      if (WorkItemsWaiting(run) == 0) {
        LocateDevices(run);
        return true;
      }
      // Every thread sleeps without a limit, so nobody will ever take an item still queued.
      if (!timedWaitsSettle) {
        if (!queuedUnderSleepers) queuedUnderSleepersSince = Clock::now();
        queuedUnderSleepers = true;
        if (Clock::now() - queuedUnderSleepersSince >= kNobodyRunsGrace || left() == 0) {
          *busy = Busy(run, false) + " that nobody runs";
          return false;
        }
        kwin32::WaitThreadsSettled(left() < kWorkerLookMs ? left() : kWorkerLookMs, false);
        continue;
      }
      // The worker sleeps in a timed wait of the item before: it takes the next one
      // once that wait ends, and the threads are no longer settled by then.
      kwin32::WaitThreadsSettled(left() < kWorkerLookMs ? left() : kWorkerLookMs, false);
    } else {
      queuedUnderSleepers = false;
    }
    if (left() == 0) {
      *busy = Busy(run, timedWaitsSettle);
      if (busy->empty()) {  // quiet at the very end
        LocateDevices(run);
        return true;
      }
      return false;
    }
  }
}

std::string StillGoing(ScenarioRun& run) { return Busy(run, false); }

bool CheckExpectation(ScenarioRun& run, const Step& step) { return step.verb->run(run, step); }

}  // namespace kstrsim
