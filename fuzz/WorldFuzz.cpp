#include "WorldFuzz.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "CallRecords.h"
#include "FuzzCheck.h"
#include "KestrelInput.h"
#include "KestrelModule.h"
#include "ScenarioParser.h"
#include "Settle.h"
#include "SimWorkItems.h"
#include "SimTimer.h"
#include "Timeline.h"
#include "kwin32/testing.h"

namespace fuzzworld {

namespace {

// Real milliseconds a world may take to settle; beyond it the input is a hang.
constexpr unsigned kSettleLimitMs = 20000;
// Highest DeviceType that CheckDevices accepts; a device type numbered above it needs this bound
// raised.
constexpr ULONG kLastDeviceType = QD_DEVICETYPE_AUDIO;

// The fuzzer reads the modules' coverage counters after every input, so their
// code must stay mapped when the host frees them. The layer still loads and frees
// them (and calls their entry points) as before: only the mapping stays.
bool KeepMapped(const char* name) {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return false;
  std::string path(self);
  path = path.substr(0, path.rfind('/') + 1) + name + ".so";
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
}

}  // namespace

const char kLoadFuzzModule[] = "load module=" FUZZ_MODULE_NAME;

bool WholePath() {
  static const bool whole = [] {
    const char* value = getenv("KESTREL_FUZZ_WHOLE_PATH");
    return value != nullptr && strcmp(value, "1") == 0;
  }();
  return whole;
}

World::World(const std::vector<std::string>& prologue) {
  // Only the module the world loads: the fuzzer walks every mapped counter after each input.
  bool fuzzModule = std::find(prologue.begin(), prologue.end(), kLoadFuzzModule) != prologue.end();
  static bool mapped = KeepMapped(fuzzModule ? FUZZ_MODULE_NAME : SIM_MODULE_NAME);
  KESTREL_FUZZ_CHECK(mapped);
  run_.file = "fuzz.kss";
  run_.options.quiet = true;
  run_.options.settleLimitMs = kSettleLimitMs;
  KESTREL_FUZZ_CHECK(kstrsim::BeginRun(run_));
  // The module formats and writes its trace lines as always; no reader of a fuzz
  // world looks at them, so they do not become host records to read and let go.
  kstrsim::CaptureTraceLines(false);
  for (const std::string& line : prologue) Step(line);
}

World::~World() {
  Settle();
  bool clean = kstrsim::EndRun(run_);
  if (!clean)
    fprintf(stderr, "the world's end: line %d: expected %s, instead %s\n", run_.failure.line,
            run_.failure.expected.c_str(), run_.failure.instead.c_str());
  KESTREL_FUZZ_CHECK(clean);
}

void World::Step(const std::string& line) {
  kstrsim::Step step;
  if (!Reparse(line, &step)) {
    kstrsim::ParseState before = state_;
    kstrsim::ParseError error;
    bool parsed = kstrsim::ParseLine(kstrsim::Verbs(), state_, line, ++line_, &step, &error);
    if (!parsed)
      fprintf(stderr, "fuzz.kss:%d:%d: %s\n  %s\n", error.line, error.column, error.what.c_str(), line.c_str());
    KESTREL_FUZZ_CHECK(parsed);
    KeepParsed(line, before, step);
  }
  if (step.verb == nullptr) return;
  bool ran = kstrsim::RunStep(run_, step);
  if (!ran)
    fprintf(stderr, "fuzz.kss:%d: %s: expected %s, instead %s\n", step.line, line.c_str(),
            run_.failure.expected.c_str(), run_.failure.instead.c_str());
  KESTREL_FUZZ_CHECK(ran);
  if (line.rfind("register ", 0) == 0) NoteRegistration(line);
  if (line.rfind("unregister ", 0) == 0) {
    std::string made = line.substr(2);
    registered_.erase(
        std::remove_if(registered_.begin(), registered_.end(), [&](const Registered& r) { return r.line == made; }),
        registered_.end());
  }
}

bool World::Reparse(const std::string& line, kstrsim::Step* step) {
  auto found = parsed_.find(line);
  if (found == parsed_.end()) return false;
  *step = found->second;
  step->line = ++line_;
  return true;
}

void World::KeepParsed(const std::string& line, const kstrsim::ParseState& before, const kstrsim::Step& step) {
  // A line that declared nothing parses the same way every time it comes again.
  bool declared = state_.names != before.names || state_.paired != before.paired ||
                  state_.moduleLoaded != before.moduleLoaded || state_.marks != before.marks;
  if (declared || parsed_.size() >= kParsedKept) return;
  parsed_.emplace(line, step);
}

// "register C1 K1 status": the client's newest registration is the line's.
void World::NoteRegistration(const std::string& line) {
  size_t client = line.find(' ') + 1;
  size_t device = line.find(' ', client) + 1;
  Registered r;
  r.line = line;
  r.client = line.substr(client, device - 1 - client);
  r.device = line.substr(device, line.find(' ', device) - device);
  auto found = run_.clients.find(r.client);
  KESTREL_FUZZ_CHECK(found != run_.clients.end() && !found->second.registrations.empty());
  r.record = found->second.registrations.back().record;
  r.duid = run_.devices.count(r.device) != 0 ? run_.devices[r.device].duid : 0;
  registered_.push_back(r);
}

std::vector<uint64_t> World::OwnDuids() const {
  std::vector<uint64_t> duids;
  for (tDevice* pDevice : OwnDevices()) duids.push_back(pDevice->DUID);
  std::sort(duids.begin(), duids.end());
  return duids;
}

bool World::Heal(void (*restore)(World&)) {
  Settle();
  ForgetGoneRecords();
  std::vector<uint64_t> kept = OwnDuids();
  auto has = [&kept](uint64_t duid) { return std::binary_search(kept.begin(), kept.end(), duid); };
  std::vector<std::string> again;
  for (const Registered& r : registered_) {
    if (has(r.duid)) continue;
    // The host took the routes with the record; its store takes the registration back.
    auto& registrations = run_.clients[r.client].registrations;
    for (auto it = registrations.begin(); it != registrations.end(); ++it)
      if (it->record == r.record) {
        simhost::RouteRemove(it->record);
        simhost::EventRegistrationFree(run_.host->pMainShare, it->record);
        registrations.erase(it);
        break;
      }
    again.push_back(r.line);
  }
  registered_.erase(
      std::remove_if(registered_.begin(), registered_.end(), [&has](const Registered& r) { return !has(r.duid); }),
      registered_.end());
  restore(*this);
  Settle();
  for (const std::string& line : again) {
    size_t device = line.find(' ', line.find(' ') + 1) + 1;
    if (Device(line.substr(device, line.find(' ', device) - device)) == nullptr) return false;
    Step(line);
  }
  Settle();
  ForgetRecords();
  // The same devices, in new records.
  std::vector<uint64_t> devices = OwnDuids();
  changed_ = devices.size() != devices_.size() || kwin32::LiveHandleCount() != handles_ ||
             kwin32::LiveThreadCount() != threads_ || !SimHostLeakedLocks(run_.host).empty();
  if (!changed_) devices_ = devices;
  return !changed_;
}

void World::Settle() {
  std::string busy;
  bool quiet = kstrsim::SettleWorld(run_, kSettleLimitMs, &busy);
  if (!quiet) fprintf(stderr, "the world stays busy:%s\n", busy.c_str());
  KESTREL_FUZZ_CHECK(quiet);
}

void World::Quiet() {
  if (WholePath() || !Still()) Settle();
}

std::vector<tDevice*> World::OwnDevices() const {
  std::vector<tDevice*> own;
  for (tDevice* pDevice : SimHostDevices(run_.host))
    if (IS_UMD_CREATED(pDevice, UMD_KESTREL)) own.push_back(pDevice);
  return own;
}

// The name leads to a DUID, and that is searched for among the module's present devices. A DUID of
// 0 counts as not there yet, and a device gone from the host's list gives null even though its
// name is still known.
tDevice* World::Device(const std::string& name) const {
  auto found = run_.devices.find(name);
  if (found == run_.devices.end() || found->second.duid == 0) return nullptr;
  for (tDevice* pDevice : OwnDevices())
    if (pDevice->DUID == found->second.duid) return pDevice;
  return nullptr;
}

void World::ForgetGoneRecords() {
  std::vector<uint64_t> kept = OwnDuids();
  for (auto& [name, device] : run_.devices)
    if (device.duid != 0 && !std::binary_search(kept.begin(), kept.end(), device.duid)) device.duid = 0;
}

tDevice* World::WaitDevice(const std::string& name) {
  static constexpr int kSettles = 100;
  tDevice* pDevice = Device(name);
  if (pDevice == nullptr) ForgetGoneRecords();
  for (int i = 0; pDevice == nullptr && i < kSettles; ++i) {
    Settle();
    pDevice = Device(name);
  }
  if (pDevice == nullptr) fprintf(stderr, "%s never came into the host's list\n", name.c_str());
  KESTREL_FUZZ_CHECK(pDevice != nullptr);
  return pDevice;
}

const Entries& World::Decoders() {
  if (!entriesLooked_) {
    HMODULE hModule = run_.host->module.hModule;
    auto entry = [hModule](const char* name) {
      return hModule == NULL ? nullptr : reinterpret_cast<void*>(GetProcAddress(hModule, name));
    };
    entries_.keyReport = reinterpret_cast<PFN_FuzzDispatchKeyReport>(entry("FuzzDispatchKeyReport"));
    entries_.receiverRecord = reinterpret_cast<PFN_FuzzDispatchReceiverRecord>(entry("FuzzDispatchReceiverRecord"));
    entries_.ps2Record = reinterpret_cast<PFN_FuzzDispatchPs2Record>(entry("FuzzDispatchPs2Record"));
    entriesLooked_ = true;
  }
  KESTREL_FUZZ_CHECK(entries_.keyReport != nullptr && entries_.receiverRecord != nullptr &&
                     entries_.ps2Record != nullptr);
  return entries_;
}

bool World::Still() {
  tWorkItemList* pList = &run_.host->pMainShare->WorkItemList;
  return SimWorkItemCount(pList) == 0 && simworld::UnfinishedJobs() == 0 && kwin32::UnsettledThreads().empty();
}

void World::Answer(const std::string& client, QDSTATUS answer, bool once) {
  auto found = run_.clients.find(client);
  KESTREL_FUZZ_CHECK(found != run_.clients.end());
  if (once) {
    simhost::ClientQueueAnswer(found->second.client, answer);
    return;
  }
  found->second.answer = answer;
  simhost::ClientSetDefaultAnswer(found->second.client, answer);
}

void World::ForgetRecords() {
  // Nothing of a fuzz world is printed: the timeline counts as read up to here
  // without going through the records a second time.
  run_.windowStart = run_.NextSequence();
  run_.printedUpTo = run_.windowStart - 1;
  // The runner reads the records for the removals of named devices; while the
  // module's records are those of the baseline, none went, and the records (and
  // the trace lines) are let go unread. A call still running keeps its record and
  // those after it, which the runner reads from where it stopped.
  if (!devices_.empty() && OwnDuids() == devices_) {
    SimRecordDropBefore(&run_.host->recorder, run_.windowStart);
    kwin32::DebugOutputClear();
    return;
  }
  kstrsim::ConsumeRecords(run_);
}

bool World::Declared(const std::string& name) const { return state_.names.count(name) != 0; }

void World::FreshClient(const std::string& client) {
  simhost::SimClient* pClient = Client(client);
  KESTREL_FUZZ_CHECK(pClient != nullptr);
  simhost::ClientDropQueuedAnswers(pClient);
  simhost::ClientForgetReceived(pClient);
}

void World::MarkBaseline() {
  Settle();
  ForgetRecords();
  handles_ = kwin32::LiveHandleCount();
  threads_ = kwin32::LiveThreadCount();
  devices_ = OwnDuids();
}

void World::CheckBaseline() {
  Quiet();
  ForgetRecords();
  size_t handles = kwin32::LiveHandleCount();
  size_t threads = kwin32::LiveThreadCount();
  std::vector<uint64_t> devices = OwnDuids();
  std::vector<SimLeakedLock> locks = SimHostLeakedLocks(run_.host);
  KESTREL_FUZZ_CHECK(locks.empty());
  // The world's end checks what such a world leaves.
  changed_ = devices != devices_;
  if (changed_) return;
  if (handles != handles_ || threads != threads_)
    fprintf(stderr, "left behind: %zu handle(s), %zu thread(s) at first; now %zu, %zu\n", handles_, threads_, handles,
            threads);
  KESTREL_FUZZ_CHECK(handles == handles_ && threads == threads_);
  // Every key is up again, so the next input's balance starts from nothing.
  SimHostClearSystemInputs(run_.host);
}

namespace {
World* g_kept = nullptr;
std::vector<std::string> g_keptPrologue;
void (*g_restore)(World&) = nullptr;
}  // namespace

World& KeptWorld(const std::vector<std::string>& prologue, void (*setUp)(World&), void (*restore)(World&)) {
  g_restore = restore;
  // Kept to the end of the process, unless an input needs a world of another
  // prologue: then that one replaces it (its end checked as every world's is).
  if (g_kept == nullptr || g_keptPrologue != prologue) {
    delete g_kept;
    g_kept = new World(prologue);
    g_keptPrologue = prologue;
    if (setUp != nullptr) setUp(*g_kept);
    g_kept->MarkBaseline();
  }
  return *g_kept;
}

void FinishInput(World& world) {
  world.CheckBaseline();
  if (!world.Changed() || &world != g_kept) return;
  if (g_restore != nullptr && world.Heal(g_restore)) return;
  // Ended now, so that what it leaves is this input's finding.
  delete g_kept;
  g_kept = nullptr;
}

void DefaultOptions(int* argc, char*** argv, size_t maxLen) {
  static std::vector<std::string> added;
  static std::vector<char*> arguments;
  bool hasMax = false, hasControl = false, hasLeaks = false;
  for (int i = 1; i < *argc; ++i) {
    hasMax |= strncmp((*argv)[i], "-max_len=", 9) == 0;
    hasControl |= strncmp((*argv)[i], "-len_control=", 13) == 0;
    hasLeaks |= strncmp((*argv)[i], "-detect_leaks=", 14) == 0;
  }
  arguments.assign(*argv, *argv + *argc);
  if (!hasMax) added.push_back("-max_len=" + std::to_string(maxLen));
  if (!hasControl) added.push_back("-len_control=0");
  if (!hasLeaks) added.push_back("-detect_leaks=0");
  // Options go before the corpus folders, which libFuzzer reads as they come.
  for (std::string& option : added) arguments.insert(arguments.begin() + 1, option.data());
  arguments.push_back(nullptr);
  *argc = (int)arguments.size() - 1;
  *argv = arguments.data();
}

simhost::SimClient* World::Client(const std::string& name) const {
  auto found = run_.clients.find(name);
  return found == run_.clients.end() ? nullptr : found->second.client;
}

void CheckDevices(const World& world) {
  for (tDevice* pDevice : world.OwnDevices()) {
    KESTREL_FUZZ_CHECK(pDevice->DeviceType <= kLastDeviceType);
    KESTREL_FUZZ_CHECK(pDevice->RemoveLock[UMD_KESTREL].lLock == 0);
    // The type bound and the lock count apply to every module device; the fields below are checked
    // for keyboards only.
    if (pDevice->DeviceType != QD_DEVICETYPE_KEYBOARD) continue;
    KESTREL_FUZZ_CHECK(pDevice->ulBattery <= 7);
    KESTREL_FUZZ_CHECK(pDevice->bSecured == FALSE || pDevice->bSecured == TRUE);
    KESTREL_FUZZ_CHECK(pDevice->bUserAct == FALSE || pDevice->bUserAct == TRUE);
  }
}

// Both lists are printed in full before the check, so one abort shows every key at fault.
void CheckKeysUp(const World& world) {
  SimKeyBalance balance = SimHostKeyBalance(world.Host());
  for (const std::string& key : balance.down) fprintf(stderr, "still down: %s\n", key.c_str());
  for (const std::string& key : balance.unpressed) fprintf(stderr, "a release without its press: %s\n", key.c_str());
  KESTREL_FUZZ_CHECK(balance.down.empty() && balance.unpressed.empty());
}

void KeyPairing::Take(const World& world) {
  simhost::SimClient* pClient = world.Client(client);
  KESTREL_FUZZ_CHECK(pClient != nullptr);
  for (ULONG data : simhost::ClientReceivedData(pClient)) {
    ULONG key = data & KESTREL_KEY_CODE_MASK;
    if (std::find(unpaired.begin(), unpaired.end(), key) != unpaired.end()) continue;
    bool pressed = (data & KESTREL_KEY_PRESSED) != 0;
    bool fresh = pressed ? held.insert(key).second : held.erase(key) == 1;
    if (!fresh)
      fprintf(stderr, "%s: key %06X %s\n", client.c_str(), (unsigned)key,
              pressed ? "pressed twice" : "released without its press");
    KESTREL_FUZZ_CHECK(fresh);
  }
  simhost::ClientForgetReceived(pClient);
}

void KeyPairing::Finish(const World& world) {
  Take(world);
  for (ULONG key : held) fprintf(stderr, "%s: key %06X still held\n", client.c_str(), (unsigned)key);
  KESTREL_FUZZ_CHECK(held.empty());
}

// The high half of each byte comes first, so 0xE9 gives "E9". The space goes before every byte but
// the first, and size 0 gives an empty string.
std::string HexBytes(const uint8_t* pData, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    if (i) text += ' ';
    text += kDigits[pData[i] >> 4];
    text += kDigits[pData[i] & 0xF];
  }
  return text;
}

}  // namespace fuzzworld
