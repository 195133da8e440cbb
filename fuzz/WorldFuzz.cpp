#include "WorldFuzz.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "FuzzCheck.h"
#include "KestrelInput.h"
#include "KestrelModule.h"
#include "ScenarioParser.h"
#include "Settle.h"

namespace fuzzworld {

namespace {

// Real milliseconds a world may take to settle; beyond it the input is a hang.
constexpr unsigned kSettleLimitMs = 20000;
constexpr ULONG kLastDeviceType = QD_DEVICETYPE_AUDIO;

// The fuzzer reads the module's coverage counters after every input, so the
// module's code must stay mapped when the host frees it. The layer still loads and
// frees it (and calls its entry point) as before: only the mapping stays.
bool KeepModuleMapped() {
  char self[PATH_MAX] = {};
  if (readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0) return false;
  std::string path(self);
  path = path.substr(0, path.rfind('/') + 1) + "ORKAKSTR.so";
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr;
}

}  // namespace

World::World(const std::vector<std::string>& prologue) {
  static bool mapped = KeepModuleMapped();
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
