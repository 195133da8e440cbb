// The key path against the hand-off it cannot avoid. A consumer-control report
// completes the keyboard thread's pending read; the time runs until the host's
// device-control entry holds the QD_SEND_INPUT record. One hand-off, SetEvent in
// one thread to the return of WaitForSingleObject in another, on the layer and with
// the standard library's primitives. Each time is taken one way, from the signal to
// the far side's stamp, so the ratios compare like with like. The key path also
// times blocks of bare hand-offs between its blocks of reports
// (`key_path_vs_handoff_in_turn`), so that a change of the processors' pace between
// the benchmarks leaves that ratio alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Debug.h"
#include "HIDKbd.h"
#include "KestrelGuids.h"
#include "KestrelKeyboardFilter.h"
#include "ModuleOnHost.h"
#include "ProductTable.h"
#include "SimEvents.h"
#include "SimKeyboardFilter.h"
#include "SimPnp.h"
#include "SimRecorder.h"
#include "WndMgr.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIterations = 2000;
// Decoded reports whose host calls are kept before the record is emptied.
constexpr size_t kCallsKept = 64;
constexpr DWORD kLimitMs = 20000;

// The median one-way time of each hand-off, in seconds, for the ratios: on a busy
// machine a few late wake-ups move the mean more than the path itself.
double g_rawHandoff = 0;
double g_threadHandoff = 0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The times of one benchmark's iterations (reserved up front, so that taking them
// allocates nothing while the clock runs).
struct Samples {
  Samples() { times.reserve(kIterations); }
  void Add(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  double Min() const { return times.empty() ? 0 : *std::min_element(times.begin(), times.end()); }
  double Median() {
    if (times.empty()) return 0;
    std::nth_element(times.begin(), times.begin() + (long)(times.size() / 2), times.end());
    return times[times.size() / 2];
  }
  std::vector<double> times;
};

void BM_RawHandoff(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable go, done;
  bool signalled = false, answered = false, stop = false;
  Clock::time_point woke;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      go.wait(guard, [&] { return signalled || stop; });
      if (stop) return;
      woke = Clock::now();
      signalled = false;
      answered = true;
      done.notify_one();
    }
  });
  Samples samples;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    {
      std::lock_guard<std::mutex> guard(lock);
      signalled = true;
    }
    go.notify_one();
    std::unique_lock<std::mutex> guard(lock);
    done.wait(guard, [&] { return answered; });
    answered = false;
    samples.Add(state, Seconds(woke - start));
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    stop = true;
  }
  go.notify_one();
  waiter.join();
  g_rawHandoff = samples.Median();
  state.counters["median_us"] = g_rawHandoff * 1e6;
  state.counters["min_us"] = samples.Min() * 1e6;
}
BENCHMARK(BM_RawHandoff)->UseManualTime()->Iterations(kIterations);

// The layer's hand-off: SetEvent here, the return of WaitForSingleObject in a
// thread of its own, which stamps the time and answers.
class LayerHandoff {
 public:
  LayerHandoff() : waiter_([this] { Serve(); }) {}
  ~LayerHandoff() {
    stop_ = true;
    SetEvent(go_);
    waiter_.join();
    CloseHandle(go_);
    CloseHandle(done_);
  }
  LayerHandoff(const LayerHandoff&) = delete;
  LayerHandoff& operator=(const LayerHandoff&) = delete;
  // One hand-off, one way, in seconds.
  double Once() {
    Clock::time_point start = Clock::now();
    SetEvent(go_);
    WaitForSingleObject(done_, INFINITE);
    return Seconds(woke_ - start);
  }

 private:
  void Serve() {
    for (;;) {
      WaitForSingleObject(go_, INFINITE);
      if (stop_) return;
      woke_ = Clock::now();
      SetEvent(done_);
    }
  }
  HANDLE go_ = CreateEventA(NULL, FALSE, FALSE, NULL);
  HANDLE done_ = CreateEventA(NULL, FALSE, FALSE, NULL);
  std::atomic<bool> stop_{false};
  Clock::time_point woke_;
  std::thread waiter_;
};

void BM_ThreadHandoff(benchmark::State& state) {
  LayerHandoff handoff;
  Samples samples;
  for (auto _ : state) samples.Add(state, handoff.Once());
  g_threadHandoff = samples.Median();
  state.counters["median_us"] = g_threadHandoff * 1e6;
  state.counters["min_us"] = samples.Min() * 1e6;
  if (g_rawHandoff > 0) state.counters["handoff_vs_raw"] = g_threadHandoff / g_rawHandoff;
}
BENCHMARK(BM_ThreadHandoff)->UseManualTime()->Iterations(kIterations);

// Reports, and then bare hand-offs, timed in blocks of this many in turn.
constexpr size_t kBlock = 50;

double BlockMedian(const std::vector<double>& times, size_t from) {
  std::vector<double> block(times.begin() + (long)from, times.end());
  std::nth_element(block.begin(), block.begin() + (long)(block.size() / 2), block.end());
  return block[block.size() / 2];
}

// The median of a block of bare hand-offs, taken now.
double HandoffBlockMedian(LayerHandoff& handoff) {
  std::vector<double> times;
  times.reserve(kBlock);
  for (size_t i = 0; i < kBlock; ++i) times.push_back(handoff.Once());
  return BlockMedian(times, 0);
}

// A corded USB keyboard found by the module's enumerations, with a roller
// registration that starts its thread, as in the module's own run.
struct KeyboardOnHost {
  ~KeyboardOnHost() {
    if (keyboard != nullptr && pHWEvent != nullptr) {
      tEvent withdrawal = simhost::EventRecord(keyboard->posDevice, QD_EVENT_KEYBOARD_WHEEL);
      KestrelUnregisterEvent(keyboard, &withdrawal);
    }
    if (host != nullptr) {
      for (tDevice* pDevice : SimHostDevices(host)) {
        if (!KestrelIsOwnDevice(pDevice)) continue;
        WndUnregisterDeviceChangeNotifications(KSTRDEVINFO(pDevice)->hHandleChangeNotif);
        KSTRDEVINFO(pDevice)->hHandleChangeNotif = NULL;
        host->api.DeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_NOT_FOUND);
      }
      if (pHWEvent != nullptr) simhost::EventRegistrationFree(host->pMainShare, pHWEvent);
      SimHostDestroy(host);
    }
    if (window != nullptr) DestroyWindow(window);
    UnregisterClassA(kWindowName, NULL);
    g_pKSMain = nullptr;
    g_pDevMgrApi = nullptr;
    simpnp::Reset();
  }
  bool Start() {
    simpnp::Reset();
    // The settings of a process attach without registry values.
    DebugInit("ORKAKSTR", DEBUG_FLAG_FUNCTION);
    host = SimHostCreate();
    if (host == nullptr) return false;
    ModuleOnHost(host, &ksMain);
    window = WndCreateMainWindow(NULL, DefWindowProcA, kWindowName);
    ksMain.hMainWindow = window;
    simpnp::UsbDeviceOptions options;
    options.productId = PRODUCT_PID_USB_CORDED_KEYBOARD;
    kb = simpnp::AddUsbKeyboard(simpnp::AddUsbAncestors().hub, options);
    WndEnumerateInterfaces(&GUID_CLASS_QUINTEL_USB_KBD, HIDKbdProcessUSBFilter, nullptr);
    WndEnumerateInterfaces(&simpnp::kHidClassGuid, HIDKbdProcessHID, nullptr);
    for (tDevice* pDevice : SimHostDevices(host))
      if (KestrelIsOwnDevice(pDevice) && pDevice->DeviceType == QD_DEVICETYPE_KEYBOARD) keyboard = pDevice;
    if (keyboard == nullptr || KSTRDEVINFO(keyboard)->pPreparsedData == nullptr) return false;
    pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{QD_EVENT_KEYBOARD_WHEEL}});
    return KestrelRegisterEvent(keyboard, pHWEvent) == QD_SUCCESS && WaitNextRead();
  }
  void Push(BYTE id, BYTE data0) { simpnp::PushKeyReport(kb.filter, simpnp::MakeKeyReport(id, data0)); }
  // A read issued after the last one seen and still waiting: the thread is done
  // with the report before it.
  bool WaitNextRead() {
    simdrv::Driver* driver = simpnp::KeyboardFilterDriver(kb.filter);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLimitMs);
    while (Clock::now() < deadline) {
      for (const simdrv::Request& request : simdrv::Pending(driver)) {
        if (simdrv::RequestCode(request) != KBDFLT_IOCTL_READ || request.io == lastRead.io) continue;
        lastRead = request;
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  static constexpr char kWindowName[] = "KeyPathBenchWindow";
  SimHost* host = nullptr;
  tKSMain ksMain{};
  HWND window = nullptr;
  simpnp::UsbKeyboard kb;
  tDevice* keyboard = nullptr;
  tHWEvent* pHWEvent = nullptr;
  simdrv::Request lastRead;
};

// Volume Up pressed and released in turn; no key client (a roller registration
// keeps the thread running), so every report ends as system input.
void KeyPath(benchmark::State& state, DWORD dwLevel) {
  KeyboardOnHost world;
  if (!world.Start()) {
    state.SkipWithError("no keyboard thread");
    return;
  }
  DWORD dwLevelBefore = AtomicLoad(g_dwDebugLevel);
  AtomicStore(g_dwDebugLevel, dwLevel);
  std::atomic<Clock::rep> arrived{0};
  {
    std::lock_guard<std::mutex> guard(world.host->inputLock);
    world.host->onSystemInput = [&](const SimSystemInput&) { arrived = Clock::now().time_since_epoch().count(); };
  }
  size_t inputs = 0;
  bool pressed = false;
  Samples samples;
  // Blocks of reports and blocks of bare hand-offs in turn, each pair of blocks
  // compared on its own: a machine whose processors change pace while the
  // benchmarks run (other load, power states) moves both blocks of a pair alike.
  LayerHandoff handoff;
  std::vector<double> blockRatios;
  size_t blockStart = 0;
  for (auto _ : state) {
    if (samples.times.size() - blockStart == kBlock) {
      blockRatios.push_back(BlockMedian(samples.times, blockStart) / HandoffBlockMedian(handoff));
      blockStart = samples.times.size();
    }
    pressed = !pressed;
    Clock::time_point start = Clock::now();
    world.Push(3, pressed ? 0xE9 : 0x00);
    if (!SimHostWaitSystemInputs(world.host, ++inputs, kLimitMs) || !world.WaitNextRead()) {
      state.SkipWithError("the input did not come");
      break;
    }
    samples.Add(state, Seconds(Clock::duration(arrived.load()) - start.time_since_epoch()));
    // Emptied between reports, as the scenario runner drops what it has read: a
    // record that only grows would time its own growth into every report.
    SimRecordClear(&world.host->recorder);
  }
  {
    std::lock_guard<std::mutex> guard(world.host->inputLock);
    world.host->onSystemInput = nullptr;
  }
  AtomicStore(g_dwDebugLevel, dwLevelBefore);
  double median = samples.Median();
  state.counters["median_us"] = median * 1e6;
  state.counters["min_us"] = samples.Min() * 1e6;
  if (g_threadHandoff > 0) state.counters["key_path_vs_handoff"] = median / g_threadHandoff;
  if (!blockRatios.empty()) state.counters["key_path_vs_handoff_in_turn"] = BlockMedian(blockRatios, 0);
}

void BM_KeyReportToSendInput(benchmark::State& state) { KeyPath(state, DEBUG_DEFAULT_LEVEL); }
BENCHMARK(BM_KeyReportToSendInput)->UseManualTime()->Iterations(kIterations);

void BM_KeyReportToSendInputQuiet(benchmark::State& state) { KeyPath(state, 0); }
BENCHMARK(BM_KeyReportToSendInputQuiet)->UseManualTime()->Iterations(kIterations);

// The decoding alone, on the calling thread: what the module spends per report
// apart from the hand-off, with the default trace settings and with none.
void DispatchOnly(benchmark::State& state, DWORD dwLevel) {
  KeyboardOnHost world;
  if (!world.Start()) {
    state.SkipWithError("no keyboard");
    return;
  }
  DWORD dwLevelBefore = AtomicLoad(g_dwDebugLevel);
  AtomicStore(g_dwDebugLevel, dwLevel);
  bool pressed = false;
  size_t dispatched = 0;
  for (auto _ : state) {
    pressed = !pressed;
    tKeyReport report = {KBDFLT_KEY_REPORT_SIZE, 3, {(BYTE)(pressed ? 0xE9 : 0), 0, 0}};
    HIDKbdDispatchQccfltrEvent(world.keyboard, &report);
    if (++dispatched % kCallsKept == 0) SimRecordClear(&world.host->recorder);
  }
  AtomicStore(g_dwDebugLevel, dwLevelBefore);
}
void BM_KeyReportDecode(benchmark::State& state) { DispatchOnly(state, DEBUG_DEFAULT_LEVEL); }
BENCHMARK(BM_KeyReportDecode)->UseRealTime()->Iterations(kIterations);
void BM_KeyReportDecodeQuiet(benchmark::State& state) { DispatchOnly(state, 0); }
BENCHMARK(BM_KeyReportDecodeQuiet)->UseRealTime()->Iterations(kIterations);

}  // namespace

BENCHMARK_MAIN();
