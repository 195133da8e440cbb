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
  kstrsim::ParseError error;
  bool parsed = kstrsim::ParseLine(kstrsim::Verbs(), state_, line, ++line_, &step, &error);
  if (!parsed)
    fprintf(stderr, "fuzz.kss:%d:%d: %s\n  %s\n", error.line, error.column, error.what.c_str(), line.c_str());
  KESTREL_FUZZ_CHECK(parsed);
  if (step.verb == nullptr) return;
  bool ran = kstrsim::RunStep(run_, step);
  if (!ran)
    fprintf(stderr, "fuzz.kss:%d: %s: expected %s, instead %s\n", step.line, line.c_str(),
            run_.failure.expected.c_str(), run_.failure.instead.c_str());
  KESTREL_FUZZ_CHECK(ran);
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

tDevice* World::Device(const std::string& name) const {
  auto found = run_.devices.find(name);
  if (found == run_.devices.end() || found->second.duid == 0) return nullptr;
  for (tDevice* pDevice : OwnDevices())
    if (pDevice->DUID == found->second.duid) return pDevice;
  return nullptr;
}

tDevice* World::WaitDevice(const std::string& name) {
  static constexpr int kSettles = 100;
  tDevice* pDevice = Device(name);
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
  kstrsim::FlushTimeline(run_);
  run_.windowStart = run_.NextSequence();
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
  devices_ = OwnDevices().size();
}

void World::CheckBaseline() {
  Quiet();
  ForgetRecords();
  size_t handles = kwin32::LiveHandleCount();
  size_t threads = kwin32::LiveThreadCount();
  size_t devices = OwnDevices().size();
  std::vector<SimLeakedLock> locks = SimHostLeakedLocks(run_.host);
  KESTREL_FUZZ_CHECK(locks.empty());
  // The world's end checks what such a world leaves.
  changed_ = devices != devices_;
  if (changed_) return;
  if (handles != handles_ || threads != threads_)
    fprintf(stderr, "left behind: %zu handle(s), %zu thread(s) at first; now %zu, %zu\n", handles_, threads_, handles,
            threads);
  KESTREL_FUZZ_CHECK(handles == handles_ && threads == threads_);
}

namespace {
World* g_kept = nullptr;
std::vector<std::string> g_keptPrologue;
}  // namespace

World& KeptWorld(const std::vector<std::string>& prologue, void (*setUp)(World&)) {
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
  // Ended now, so that what it leaves is this input's finding.
  delete g_kept;
  g_kept = nullptr;
}

void DefaultLengths(int* argc, char*** argv, size_t maxLen) {
  static std::vector<std::string> added;
  static std::vector<char*> arguments;
  bool hasMax = false, hasControl = false;
  for (int i = 1; i < *argc; ++i) {
    hasMax |= strncmp((*argv)[i], "-max_len=", 9) == 0;
    hasControl |= strncmp((*argv)[i], "-len_control=", 13) == 0;
  }
  arguments.assign(*argv, *argv + *argc);
  if (!hasMax) added.push_back("-max_len=" + std::to_string(maxLen));
  if (!hasControl) added.push_back("-len_control=0");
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
    if (pDevice->DeviceType != QD_DEVICETYPE_KEYBOARD) continue;
    KESTREL_FUZZ_CHECK(pDevice->ulBattery <= 7);
    KESTREL_FUZZ_CHECK(pDevice->bSecured == FALSE || pDevice->bSecured == TRUE);
    KESTREL_FUZZ_CHECK(pDevice->bUserAct == FALSE || pDevice->bUserAct == TRUE);
  }
}

void CheckKeysUp(const World& world) {
  SimKeyBalance balance = SimHostKeyBalance(world.Host());
  for (const std::string& key : balance.down) fprintf(stderr, "still down: %s\n", key.c_str());
  for (const std::string& key : balance.unpressed) fprintf(stderr, "a release without its press: %s\n", key.c_str());
  KESTREL_FUZZ_CHECK(balance.down.empty() && balance.unpressed.empty());
}

void CheckClientKeysPaired(const World& world, const std::string& client, const std::vector<ULONG>& unpaired) {
  simhost::SimClient* pClient = world.Client(client);
  KESTREL_FUZZ_CHECK(pClient != nullptr);
  std::set<ULONG> held;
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
  for (ULONG key : held) fprintf(stderr, "%s: key %06X still held\n", client.c_str(), (unsigned)key);
  KESTREL_FUZZ_CHECK(held.empty());
}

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
