// Simulated drivers behind device paths: the layer's CreateFileA on "\\.\..." and
// "\\?\..." paths ends here, and every DeviceIoControl on such a handle becomes a
// request of the driver that serves the path.
#include "SimDriver.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "SimHistoryRing.h"
#include "SimTimer.h"
#include "kwin32/extension.h"
#include "kwin32/windows.h"

namespace simdrv {

namespace {

// Who decides about a request: a script or the driver's handlers. It is chosen once on arrival and
// kept with the request, so a later cancel takes the same route.
enum class Mode { Script, Handler };

// The script is a copy, so later changes to the driver's scripts do not touch a request under way.
// In Handler mode it is unused.
struct PendingEntry {
  Request request;
  Mode mode;
  Script script;
};

// Applied to registered and to opened paths alike, so the lookup can compare for plain equality.
std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) c = (char)std::tolower((unsigned char)c);
  return folded;
}

}  // namespace

struct Driver : std::enable_shared_from_this<Driver> {
  explicit Driver(std::string n) : name(std::move(n)) {}
  const std::string name;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> paths;  // folded
  // Under the registry's lock: the place in the order of registration, and whether
  // the registry still serves the driver's paths.
  unsigned long long registration = 0;
  bool registered = false;
  // Shared, so that a request takes the handler without copying what it holds.
  std::shared_ptr<const RequestHandler> onRequest;
  CancelHandler onCancel;
  std::deque<Script> scripts;
  Script defaultScript;
  bool removed = false;
  unsigned generation = 0;  // a removal makes the opens from before it dead
  simcommon::HistoryRing<RequestRecord> history{kHistoryKept};
  simcommon::HistoryRing<OpenRecord> opens{kHistoryKept};
  std::vector<PendingEntry> pending;
  // Counts writes and completions tried on a request that the layer no longer accepts.
  size_t guardViolations = 0;

  // Takes the request out of the pending list; false when it was not there.
  bool Forget(const Request& request) {
    // Search and erase happen under one lock, so when a timer, a cancel and a removal race for a
    // request, only one of them gets true.
    std::lock_guard<std::mutex> guard(lock);
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const PendingEntry& e) { return e.request.io == request.io; });
    if (it == pending.end()) return false;
    pending.erase(it);
    return true;
  }

  void CountViolation() {
    std::lock_guard<std::mutex> guard(lock);
    ++guardViolations;
  }

  // Completion of a request the driver still holds; a request that a cancel or a
  // removal has completed meanwhile is left alone.
  void FinishIfPending(const Request& request, DWORD error, DWORD bytes) {
    if (!Forget(request)) return;
    kwin32::CompleteIoRequest(request.io, error, bytes);
    // Notified without the lock, so a woken waiter does not block on it at once.
    changed.notify_all();
  }

  void CancelIfPending(const Request& request) {
    if (!Forget(request)) return;
    kwin32::CompleteIoRequestStatus(request.io, kwin32::kStatusCancelled, 0);
    changed.notify_all();
  }

  // The byte count is script.bytes if it is not negative, else the answer's size, else the
  // request's buffer size. With an 8-byte answer, bytes -1 reports 8 and bytes 0 reports 0.
  void AnswerAndFinish(const Request& request, const Script& script) {
    // The data goes in before the completion, since the caller may read its buffer as soon as the
    // request ends. A failing script writes nothing.
    if (script.error == ERROR_SUCCESS && !script.answer.empty())
      kwin32::WriteIoRequest(request.io, 0, script.answer.data(), (DWORD)script.answer.size());
    DWORD bytes = script.bytes >= 0 ? (DWORD)script.bytes
                  : !script.answer.empty() ? (DWORD)script.answer.size()
                                           : kwin32::IoRequestBufferSize(request.io);
    FinishIfPending(request, script.error, bytes);
  }
};

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<Driver>> drivers;
  unsigned long long registrations = 0;
  // The registered drivers of each folded path in the order they were registered;
  // an open reaches the first. An open finds its path without visiting every driver.
  std::map<std::string, std::vector<Driver*>> byPath;
};

// Allocated once and not deleted, so timers and threads that still run during process exit find it
// intact.
Registry& Drivers() {
  static Registry* registry = new Registry;
  return *registry;
}

Driver* DriverOf(const Request& request);

// The backend of one open: it knows the driver generation it was opened in.
struct OpenBackend : kwin32::DeviceBackend {
  OpenBackend(std::shared_ptr<Driver> d, unsigned g) : driver(std::move(d)), generation(g) {}
  // Keeps the driver alive for this handle even after DestroyDriver has dropped it from the
  // registry.
  const std::shared_ptr<Driver> driver;
  const unsigned generation;

  void StartRequest(const kwin32::IoRequestRef& io) override {
    Request request{io};
    Driver& d = *driver;
    PendingEntry entry{request, Mode::Script, {}};
    bool dead = false;
    const DWORD code = kwin32::IoRequestCode(io);
    {
      std::lock_guard<std::mutex> guard(d.lock);
      RequestRecord& record = d.history.Next();
      record.code = code;
      kwin32::IoRequestReadBuffer(io, &record.input);
      record.outputSize = kwin32::IoRequestOutputSize(io);
      record.threadId = kwin32::IoRequestThread(io);
      dead = d.removed || d.generation != generation;
      if (!dead) {
        auto it = std::find_if(d.scripts.begin(), d.scripts.end(),
                               [&](const Script& s) { return s.code == 0 || s.code == code; });
        if (it != d.scripts.end()) {
          entry.script = *it;
          d.scripts.erase(it);
        } else if (d.onRequest) {
          entry.mode = Mode::Handler;
        } else {
          entry.script = d.defaultScript;
        }
        d.pending.push_back(entry);
      }
    }
    d.changed.notify_all();
    if (dead) {
      kwin32::CompleteIoRequestStatus(io, kwin32::kStatusDeviceNotConnected, 0);
      return;
    }
    // A close on another thread may have asked for the cancel before the request
    // got here; the driver sees that cancel now.
    bool cancelledEarly = RequestCancelled(request);
    if (entry.mode == Mode::Handler) {
      std::shared_ptr<const RequestHandler> handler;
      {
        std::lock_guard<std::mutex> guard(d.lock);
        handler = d.onRequest;
      }
      if (handler) (*handler)(request);
      if (cancelledEarly) CancelRequest(io);
      return;
    }
    if (cancelledEarly) CancelRequest(io);
    const Script& script = entry.script;
    switch (script.action) {
      case Action::Complete:
        d.AnswerAndFinish(request, script);
        break;
      case Action::Fail:
        d.FinishIfPending(request, script.error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : script.error, 0);
        break;
      case Action::CompleteAfter: {
        std::shared_ptr<Driver> keep = driver;
        simworld::RunAfter(script.delayMs, [keep, request, script] { keep->AnswerAndFinish(request, script); });
        break;
      }
      case Action::PendUntilCancel:
      case Action::IgnoreCancel:
      case Action::Hold:
        break;
    }
  }

  // Reacts to a cancel according to the mode and script chosen on arrival. The entry is only
  // copied here and stays listed, because the reaction may be to keep holding the request.
  void CancelRequest(const kwin32::IoRequestRef& io) override {
    Driver& d = *driver;
    PendingEntry entry;
    CancelHandler cancel;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      auto it = std::find_if(d.pending.begin(), d.pending.end(),
                             [&](const PendingEntry& e) { return e.request.io == io; });
      // Completed or removed meanwhile: there is nothing left to cancel.
      if (it == d.pending.end()) return;
      entry = *it;
      cancel = d.onCancel;
    }
    if (entry.mode == Mode::Handler) {
      // With a cancel handler the request stays pending until that handler or someone else
      // completes it; without one it is cancelled at once.
      if (cancel)
        cancel(entry.request);
      else
        d.CancelIfPending(entry.request);
      return;
    }
    switch (entry.script.action) {
      // The delay counts from the cancel, not from the arrival, and the request then ends with the
      // script's normal answer.
      case Action::IgnoreCancel: {
        std::shared_ptr<Driver> keep = driver;
        Script script = entry.script;
        simworld::RunAfter(script.delayMs, [keep, request = entry.request, script] {
          keep->AnswerAndFinish(request, script);
        });
        break;
      }
      case Action::Hold:
        break;
      // Also covers CompleteAfter: a cancel before the timer wins, and the timer later finds no
      // entry.
      default:
        d.CancelIfPending(entry.request);
        break;
    }
  }

  void OpenClosed(const kwin32::DeviceOpenRef& open) override {
    // Closing the last handle cancels what is still pending on it, as the cleanup
    // of a real open does; the table may be locked here, so it happens a bit later.
    simworld::RunSoon([open] { kwin32::CancelOpenRequests(open); });
  }
};

// The pointer is borrowed from the open's backend and does not extend the driver's life.
Driver* DriverOf(const Request& request) {
  kwin32::DeviceBackend* backend = request.io ? kwin32::IoRequestBackend(request.io) : nullptr;
  // Every device handle of this world is one of its own opens.
  return backend ? static_cast<OpenBackend*>(backend)->driver.get() : nullptr;
}

std::shared_ptr<Driver> FindByPath(const std::string& folded) {
  Registry& registry = Drivers();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto serving = registry.byPath.find(folded);
  if (serving == registry.byPath.end() || serving->second.empty()) return nullptr;
  return serving->second.front()->shared_from_this();
}

// The condition runs with the driver's lock held, so it must read the fields directly; calling
// PendingCount in it would deadlock. At the limit the result is whatever the condition says then.
bool WaitFor(Driver* driver, DWORD limitMs, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> guard(driver->lock);
  return driver->changed.wait_for(guard, std::chrono::milliseconds(limitMs), done);
}

}  // namespace

DWORD RequestCode(const Request& request) { return kwin32::IoRequestCode(request.io); }
std::vector<BYTE> RequestInput(const Request& request) { return kwin32::IoRequestBuffer(request.io); }
DWORD RequestInputSize(const Request& request) { return kwin32::IoRequestBufferSize(request.io); }
DWORD RequestOutputSize(const Request& request) { return kwin32::IoRequestOutputSize(request.io); }
DWORD RequestThread(const Request& request) { return kwin32::IoRequestThread(request.io); }
bool RequestCancelled(const Request& request) { return kwin32::IoRequestCancelled(request.io); }

bool RequestPending(const Request& request) {
  Driver* driver = DriverOf(request);
  if (driver == nullptr) return false;
  std::lock_guard<std::mutex> guard(driver->lock);
  return std::any_of(driver->pending.begin(), driver->pending.end(),
                     [&](const PendingEntry& e) { return e.request.io == request.io; });
}

bool WriteAnswer(const Request& request, const std::vector<BYTE>& data, DWORD offset) {
  return WriteAnswerBytes(request, data.data(), (DWORD)data.size(), offset);
}

bool WriteAnswerBytes(const Request& request, const void* data, DWORD size, DWORD offset) {
  if (kwin32::WriteIoRequest(request.io, offset, data, size)) return true;
  if (Driver* driver = DriverOf(request)) driver->CountViolation();
  return false;
}

namespace {

// A completion by the test or a handler: the driver no longer holds the request,
// and a completion of a request that is over already is a guard violation.
template <class Complete>
bool CompleteHeld(const Request& request, Complete complete) {
  Driver* driver = DriverOf(request);
  // Unlisted before the completion so that a racing cancel cannot complete it too. The result is
  // ignored: the layer's own refusal below decides whether this is a violation.
  if (driver != nullptr) driver->Forget(request);
  if (complete()) {
    if (driver != nullptr) driver->changed.notify_all();
    return true;
  }
  if (driver != nullptr) driver->CountViolation();
  return false;
}

}  // namespace

bool CompleteRequest(const Request& request, DWORD error, DWORD bytes) {
  return CompleteHeld(request, [&] { return kwin32::CompleteIoRequest(request.io, error, bytes); });
}

bool CompleteRequestStatus(const Request& request, NTSTATUS status, DWORD bytes) {
  return CompleteHeld(request, [&] { return kwin32::CompleteIoRequestStatus(request.io, status, bytes); });
}

Driver* CreateDriver(const std::string& name) {
  auto driver = std::make_shared<Driver>(name);
  Registry& registry = Drivers();
  std::lock_guard<std::mutex> guard(registry.lock);
  driver->registration = ++registry.registrations;
  driver->registered = true;
  registry.drivers.push_back(driver);
  return driver.get();
}

void DestroyDriver(Driver* driver) {
  SurpriseRemove(driver);
  Registry& registry = Drivers();
  std::lock_guard<std::mutex> guard(registry.lock);
  driver->registered = false;
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> driverGuard(driver->lock);
    paths = driver->paths;
  }
  for (const std::string& path : paths) {
    auto serving = registry.byPath.find(path);
    if (serving == registry.byPath.end()) continue;
    std::erase(serving->second, driver);
    if (serving->second.empty()) registry.byPath.erase(serving);
  }
  // Opens still hold the driver; it goes when the last of them is closed (this may
  // be the last hold).
  registry.drivers.erase(std::remove_if(registry.drivers.begin(), registry.drivers.end(),
                                        [&](const auto& d) { return d.get() == driver; }),
                         registry.drivers.end());
}

void AddPath(Driver* driver, const std::string& path) {
  std::string folded = FoldCase(path);
  Registry& registry = Drivers();
  std::lock_guard<std::mutex> guard(registry.lock);
  {
    std::lock_guard<std::mutex> driverGuard(driver->lock);
    driver->paths.push_back(folded);
  }
  if (!driver->registered) return;
  std::vector<Driver*>& serving = registry.byPath[folded];
  auto later = std::upper_bound(serving.begin(), serving.end(), driver,
                                [](const Driver* a, const Driver* b) { return a->registration < b->registration; });
  serving.insert(later, driver);
}

void SetHandlers(Driver* driver, RequestHandler onRequest, CancelHandler onCancel) {
  std::lock_guard<std::mutex> guard(driver->lock);
  driver->onRequest = onRequest ? std::make_shared<const RequestHandler>(std::move(onRequest)) : nullptr;
  driver->onCancel = std::move(onCancel);
}

void PushScript(Driver* driver, const Script& script) {
  std::lock_guard<std::mutex> guard(driver->lock);
  driver->scripts.push_back(script);
}

void SetDefaultScript(Driver* driver, const Script& script) {
  std::lock_guard<std::mutex> guard(driver->lock);
  driver->defaultScript = script;
}

// Marks the driver gone and ends its pending requests as cancelled. Paths, scripts and history are
// kept for a later Reinsert.
void SurpriseRemove(Driver* driver) {
  std::vector<PendingEntry> taken;
  {
    std::lock_guard<std::mutex> guard(driver->lock);
    driver->removed = true;
    ++driver->generation;
    // Emptying the list in the same locked step makes a late timer or cancel find nothing, so the
    // requests are completed only by the loop below.
    taken.swap(driver->pending);
  }
  for (const PendingEntry& entry : taken)
    kwin32::CompleteIoRequestStatus(entry.request.io, kwin32::kStatusCancelled, 0);
  driver->changed.notify_all();
}

// Only new opens work again; the generation is left as it is, so older handles stay dead.
void Reinsert(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  driver->removed = false;
}

std::vector<RequestRecord> History(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->history.Ordered();
}

size_t HistoryCount(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->history.total;
}

std::vector<RequestRecord> HistorySince(Driver* driver, size_t count) {
  std::lock_guard<std::mutex> guard(driver->lock);
  std::vector<RequestRecord> kept = driver->history.Ordered();
  // The first kept record is request number total - kept.
  const size_t first = driver->history.total - kept.size();
  const size_t from = count > first ? count - first : 0;
  if (from >= kept.size()) return {};
  kept.erase(kept.begin(), kept.begin() + (long)from);
  return kept;
}

size_t ReleaseHeld(Driver* driver) {
  std::vector<Request> held;
  std::shared_ptr<const RequestHandler> handler;
  Script fallback;
  {
    std::lock_guard<std::mutex> guard(driver->lock);
    for (PendingEntry& entry : driver->pending)
      if (entry.mode == Mode::Script && entry.script.action == Action::Hold) {
        held.push_back(entry.request);
        if (driver->onRequest) entry.mode = Mode::Handler;
      }
    handler = driver->onRequest;
    fallback = driver->defaultScript;
  }
  // Outside the lock, as a request that has just come: the handler may complete it at once.
  for (const Request& request : held) {
    if (handler)
      (*handler)(request);
    else
      driver->AnswerAndFinish(request, fallback);
  }
  return held.size();
}

std::vector<OpenRecord> Opens(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->opens.Ordered();
}

size_t OpenCount(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->opens.total;
}

void KeepWholeHistory(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  driver->history.KeepAll();
  driver->opens.KeepAll();
}

// A snapshot: a request in it may be over by the time the caller looks at it.
std::vector<Request> Pending(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  std::vector<Request> requests;
  for (const PendingEntry& entry : driver->pending) requests.push_back(entry.request);
  return requests;
}

size_t PendingCount(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->pending.size();
}

size_t GuardViolations(Driver* driver) {
  std::lock_guard<std::mutex> guard(driver->lock);
  return driver->guardViolations;
}

// Satisfied by count or more, so extra requests do not make it miss.
bool WaitPending(Driver* driver, size_t count, DWORD limitMs) {
  return WaitFor(driver, limitMs, [&] { return driver->pending.size() >= count; });
}

// Idle means that the driver holds nothing. An entry leaves the list before its completion is
// passed on, so the caller of the last request may not have returned yet.
bool WaitIdle(Driver* driver, DWORD limitMs) {
  return WaitFor(driver, limitMs, [&] { return driver->pending.empty(); });
}

namespace {

struct OpenedPaths {
  std::mutex lock;
  std::map<HANDLE, std::string> paths;
};

OpenedPaths& TheOpenedPaths() {
  static OpenedPaths* paths = new OpenedPaths;  // outlives every thread that opens at exit
  return *paths;
}

// CreateFileA on a device path ends here (the layer has run its fault injection).
HANDLE OpenPath(LPCSTR path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                DWORD flagsAndAttributes) {
  std::shared_ptr<Driver> driver = path ? FindByPath(FoldCase(path)) : nullptr;
  unsigned generation = 0;
  if (driver) {
    std::lock_guard<std::mutex> guard(driver->lock);
    if (driver->removed) {
      driver.reset();
    } else {
      generation = driver->generation;
      OpenRecord& open = driver->opens.Next();
      open.path = path;
      open.access = desiredAccess;
      open.share = shareMode;
      open.disposition = creationDisposition;
      open.flags = flagsAndAttributes;
    }
  }
  if (!driver) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto backend = std::make_shared<OpenBackend>(driver, generation);
  HANDLE handle = kwin32::CreateDeviceHandle(backend, (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  {
    OpenedPaths& opened = TheOpenedPaths();
    std::lock_guard<std::mutex> guard(opened.lock);
    opened.paths[handle] = path;
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// Runs during static initialisation, so device paths can be opened without a set-up call.
[[maybe_unused]] const bool g_openerInstalled = (kwin32::SetDevicePathOpener(&OpenPath), true);

}  // namespace

std::string PathOfHandle(HANDLE handle) {
  OpenedPaths& opened = TheOpenedPaths();
  std::lock_guard<std::mutex> guard(opened.lock);
  auto found = opened.paths.find(handle);
  return found == opened.paths.end() ? std::string() : found->second;
}

void ForgetHandlePaths() {
  OpenedPaths& opened = TheOpenedPaths();
  std::lock_guard<std::mutex> guard(opened.lock);
  opened.paths.clear();
}

}  // namespace simdrv
