// The layer's clock. One time scale shortens Sleep, every wait limit and the tick
// count alike, so that a module constant of 5000 ms passes in 50 ms under a scale
// of 0.01 and still reads as 5000 ms on GetTickCount.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "ClockHooks.h"
#include "Core.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"

namespace kw {

namespace {

// How module time runs against real time. Never changed once published: a change
// publishes a new one, so that every wait and tick reads the clock without a lock.
struct Pace {
  double scale = 1.0;
  Clock::time_point realBase;
  double moduleMsAtBase = 0;  // module milliseconds at realBase
  DWORD tickOffset = 0;
};

struct TimeState {
  std::mutex lock;  // the writers' (SetTimeScale, SetTickOffset)
  std::atomic<const Pace*> pace{nullptr};
  // Under lock: every pace ever published, kept so that a reader of an older one
  // still reads valid memory (the tests change the pace a few times at most).
  std::vector<std::unique_ptr<Pace>> published;
};

double ScaleFromEnvironment() {
  const char* text = std::getenv("KWIN32_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || !(value > 0) || !std::isfinite(value)) return 1.0;
  return value;
}

// Under t.lock.
void PublishLocked(TimeState& t, const Pace& pace) {
  t.published.push_back(std::make_unique<Pace>(pace));
  t.pace.store(t.published.back().get(), std::memory_order_release);
}

TimeState& Time() {
  static TimeState* state = [] {
    auto* s = new TimeState;
    Pace pace;
    pace.scale = ScaleFromEnvironment();
    pace.realBase = Clock::now();
    // Like a machine that has been up a while: the tick does not start at zero.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    pace.moduleMsAtBase = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    std::lock_guard guard(s->lock);
    PublishLocked(*s, pace);
    return s;
  }();
  return *state;
}

const Pace& CurrentPace() { return *Time().pace.load(std::memory_order_acquire); }

double ModuleMs(const Pace& pace) {
  double realMs = std::chrono::duration<double, std::milli>(Clock::now() - pace.realBase).count();
  return pace.moduleMsAtBase + realMs / pace.scale;
}

std::atomic<LocalTimeSource> g_localTimeSource{nullptr};

}  // namespace

double CurrentScale() { return CurrentPace().scale; }

DWORD ScaleMs(DWORD milliseconds) {
  if (milliseconds == INFINITE) return INFINITE;
  double real = double(milliseconds) * CurrentScale();
  if (milliseconds > 0 && real < 1.0) return 1;
  if (real >= double(INFINITE - 1)) return INFINITE - 1;
  return DWORD(std::llround(real));
}

Deadline Deadline::After(DWORD moduleMs) {
  Deadline deadline;
  if (moduleMs == INFINITE) return deadline;
  deadline.infinite = false;
  const double scale = CurrentScale();
  deadline.heldForOthers = scale < 1.0;
  // Rounded up, so a wait never ends before the tick count has moved by its limit.
  auto real = std::chrono::nanoseconds(std::llround(std::ceil(double(moduleMs) * scale * 1e6)));
  deadline.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(real);
  return deadline;
}

// A passed deadline that is held: true while another thread may still end the wait.
bool Held(const Deadline& deadline) {
  return deadline.heldForOthers && Clock::now() < deadline.at + kOverdueLimit && OtherThreadsBusy();
}

bool WaitOnce(WaitLocks& locks, const Deadline& deadline, bool poll, std::span<const std::shared_ptr<Object>> objects,
              const SharedWake* shared) {
  Sleeper sleeper;
  sleeper.objects = objects;
  if (shared != nullptr) sleeper.sharedWord = shared->word;
  LinkSleeperLocked(&sleeper);
  NoteBlocked(&sleeper, poll || !deadline.infinite);
  bool bounded = poll || !deadline.infinite;
  Clock::time_point until = deadline.at;
  auto lookAgainAfter = [&](std::chrono::milliseconds interval) {
    Clock::time_point next = Clock::now() + interval;
    if (!bounded || next < until) until = next;
    bounded = true;
  };
  if (deadline.Passed()) {
    // Held: the others are looked at again shortly (they wake no one when they sleep).
    until = Clock::now() + std::chrono::milliseconds(1);
  } else if (poll) {
    lookAgainAfter(std::chrono::milliseconds(1));
  } else if (shared != nullptr && shared->recheck) {
    // A safety net, not a poll: the thread still counts as settled.
    lookAgainAfter(kUnannouncedRecheck);
  }
  locks.Unlock();
  if (shared == nullptr) SleepOnWord(&sleeper.woken, bounded ? &until : nullptr);
  else if (sleeper.woken.load(std::memory_order_acquire) == 0)
    SleepOnSharedWord(shared->word, shared->seen, bounded ? &until : nullptr);
  NoteBlocked(nullptr);
  locks.Lock();
  UnlinkSleeperLocked(&sleeper);
  return !deadline.Passed() || Held(deadline);
}

void SetLocalTimeSource(LocalTimeSource source) { g_localTimeSource.store(source); }

}  // namespace kw

KWIN32_API DWORD WINAPI GetTickCount(void) {
  kw::LayerCall layerCall;
  const kw::Pace& pace = kw::CurrentPace();
  // The tick is a 32-bit count of milliseconds: it wraps after 49.7 days.
  auto ms = static_cast<ULONGLONG>(kw::ModuleMs(pace));
  return static_cast<DWORD>(ms) + pace.tickOffset;
}

KWIN32_API void WINAPI Sleep(DWORD dwMilliseconds) {
  kw::LayerCall layerCall;
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  kw::Deadline deadline = kw::Deadline::After(dwMilliseconds);
  // Nothing but its own termination concerns a sleep: it holds no lock.
  kw::WaitLocks none;
  for (;;) {
    kw::ParkIfTerminated(none);
    if (!kw::WaitOnce(none, deadline, false)) break;
  }
}

KWIN32_API void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  kw::LayerCall layerCall;
  if (!lpSystemTime) return;
  if (kw::LocalTimeSource source = kw::g_localTimeSource.load()) {
    if (source(lpSystemTime)) return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  lpSystemTime->wYear = WORD(local.tm_year + 1900);
  lpSystemTime->wMonth = WORD(local.tm_mon + 1);
  lpSystemTime->wDayOfWeek = WORD(local.tm_wday);
  lpSystemTime->wDay = WORD(local.tm_mday);
  lpSystemTime->wHour = WORD(local.tm_hour);
  lpSystemTime->wMinute = WORD(local.tm_min);
  lpSystemTime->wSecond = WORD(local.tm_sec > 59 ? 59 : local.tm_sec);
  lpSystemTime->wMilliseconds = WORD(now.tv_nsec / 1000000);
}

namespace kwin32 {

double TimeScale() { return kw::CurrentScale(); }

void SetTimeScale(double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return;
  kw::TimeState& t = kw::Time();
  std::lock_guard guard(t.lock);
  // The tick goes on from where it is; only its pace changes.
  kw::Pace pace = *t.pace.load(std::memory_order_relaxed);
  pace.moduleMsAtBase = kw::ModuleMs(pace);
  pace.realBase = kw::Clock::now();
  pace.scale = scale;
  kw::PublishLocked(t, pace);
}

void SetTickOffset(DWORD offset) {
  kw::TimeState& t = kw::Time();
  std::lock_guard guard(t.lock);
  kw::Pace pace = *t.pace.load(std::memory_order_relaxed);
  pace.tickOffset = offset;
  kw::PublishLocked(t, pace);
}

}  // namespace kwin32
