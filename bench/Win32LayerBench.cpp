// Costs of the layer's basic operations: handles, uncontended waits, a wake-up
// across threads, independent pairs of threads at once, and a posted message
// round trip. Reported, not asserted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "KestrelPlatform.h"

namespace {

void BM_EventCreateClose(benchmark::State& state) {
  for (auto _ : state) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    benchmark::DoNotOptimize(event);
    CloseHandle(event);
  }
}
BENCHMARK(BM_EventCreateClose);

void BM_SetThenWaitSameThread(benchmark::State& state) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  for (auto _ : state) {
    SetEvent(event);
    // The wait uses up the signal of this auto-reset event, so every iteration starts unsignalled
    // and no wait has to block.
    benchmark::DoNotOptimize(WaitForSingleObject(event, 0));
  }
  CloseHandle(event);
}
BENCHMARK(BM_SetThenWaitSameThread);

void BM_MutexTakeRelease(benchmark::State& state) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  for (auto _ : state) {
    // Created unowned and released in each iteration, the mutex is free at every wait, which
    // returns at once.
    WaitForSingleObject(mutex, INFINITE);
    ReleaseMutex(mutex);
  }
  CloseHandle(mutex);
}
BENCHMARK(BM_MutexTakeRelease);

// One auto-reset event for each direction: a wait uses up the signal it returns on, so the two
// threads take turns.
struct PingPong {
  HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  LONG volatile stop = 0;
};

DWORD WINAPI Ponger(LPVOID parameter) {
  auto* p = static_cast<PingPong*>(parameter);
  for (;;) {
    WaitForSingleObject(p->ping, INFINITE);
    // Swapping 0 for 0 changes nothing and serves as an atomic read. It comes before the answer,
    // so a stopping thread leaves without setting pong.
    if (InterlockedCompareExchange(&p->stop, 0, 0)) return 0;
    SetEvent(p->pong);
  }
}

// One wake-up of another thread and one back.
void BM_EventPingPong(benchmark::State& state) {
  PingPong p;
  HANDLE thread = CreateThread(nullptr, 0, &Ponger, &p, 0, nullptr);
  for (auto _ : state) {
    SetEvent(p.ping);
    WaitForSingleObject(p.pong, INFINITE);
  }
  // Stop is set before the last ping; the other way round the thread could answer, wait for ping
  // again and never end, and the wait for it below would hang.
  InterlockedExchange(&p.stop, 1);
  SetEvent(p.ping);
  WaitForSingleObject(thread, INFINITE);
  for (HANDLE h : {thread, p.ping, p.pong}) CloseHandle(h);
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

// N pairs of threads, each pair handing a turn back and forth on two events of its
// own, all at once. Nothing is shared between the pairs but the layer, so the round
// trips per second grow with the pairs as long as there are processors for them;
// `vs_one_pair` sets the total against a single pair (N when nothing serialises).
constexpr int kRoundTrips = 20000;
double g_onePairRate = 0;

DWORD WINAPI PairDriver(LPVOID parameter) {
  auto* p = static_cast<PingPong*>(parameter);
  for (int i = 0; i < kRoundTrips; ++i) {
    SetEvent(p->ping);
    WaitForSingleObject(p->pong, INFINITE);
  }
  return 0;
}

void BM_IndependentPairs(benchmark::State& state) {
  const int pairs = (int)state.range(0);
  std::vector<PingPong> pingPongs(pairs);
  std::vector<HANDLE> pongers;
  for (PingPong& p : pingPongs) pongers.push_back(CreateThread(nullptr, 0, &Ponger, &p, 0, nullptr));
  double seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::vector<HANDLE> drivers;
    for (PingPong& p : pingPongs) drivers.push_back(CreateThread(nullptr, 0, &PairDriver, &p, 0, nullptr));
    WaitForMultipleObjects((DWORD)drivers.size(), drivers.data(), TRUE, INFINITE);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    for (HANDLE h : drivers) CloseHandle(h);
  }
  for (PingPong& p : pingPongs) {
    InterlockedExchange(&p.stop, 1);
    SetEvent(p.ping);
  }
  WaitForMultipleObjects((DWORD)pongers.size(), pongers.data(), TRUE, INFINITE);
  for (size_t i = 0; i < pingPongs.size(); ++i) {
    CloseHandle(pongers[i]);
    CloseHandle(pingPongs[i].ping);
    CloseHandle(pingPongs[i].pong);
  }
  const double rate = seconds > 0 ? double(state.iterations()) * pairs * kRoundTrips / seconds : 0;
  if (pairs == 1) g_onePairRate = rate;
  state.counters["round_trips_per_s"] = rate;
  state.counters["per_pair_per_s"] = rate / pairs;
  if (g_onePairRate > 0) state.counters["vs_one_pair"] = rate / g_onePairRate;
}
BENCHMARK(BM_IndependentPairs)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PostPeekDispatch(benchmark::State& state) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "KwBenchWindow";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "KwBenchWindow", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  for (auto _ : state) {
    PostMessageA(window, WM_USER, 0, 0);
    PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE);
    DispatchMessageA(&msg);
  }
  // The window goes first, since a class that still has a window cannot be unregistered.
  DestroyWindow(window);
  UnregisterClassA("KwBenchWindow", nullptr);
}
BENCHMARK(BM_PostPeekDispatch);

}  // namespace

BENCHMARK_MAIN();
