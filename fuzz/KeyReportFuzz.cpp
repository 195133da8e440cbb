// Key reports of a corded USB keyboard: one sequence of 5-byte filter reports of a keyboard, with HID collections of
// the world's descriptors that the input chooses, and the key client's answer to each dispatch chosen too. Input: one
// byte of collections (bit n: kind n; none: the keyboard's default) and the default answer (bit 7: consume), then
// 6-byte steps: the answer queued for the next dispatch (bits 0-1: none, consume, leave) and the report.
#include <set>

#include "FuzzCheck.h"
#include "SimHidDescriptors.h"
#include "WorldFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kReportSize = 5;
constexpr size_t kStepSize = 1 + kReportSize;
// A keyboard sends reports as long as keys move: an input is up to this many.
constexpr size_t kMaxSteps = 1024;
constexpr int kKinds = 6;
constexpr uint8_t kReportLength = 5;
constexpr uint8_t kReportIds = 4;  // key map, sleep, consumer, roller
constexpr ULONG kSystemSleep = 0x010082;

// One keyboard per choice of collections. On the light path every keyboard an
// input asked for stays plugged (an idle keyboard costs a report nothing there).
// On the whole path one is plugged at a time: on this layer every signal wakes
// every sleeping thread, so each keyboard more slows every report; the keyboard an
// input asks for replaces the one plugged before, unless it is it.
tDevice* Keyboard(fuzzworld::World& world, uint8_t choice, std::string* name) {
  static fuzzworld::World* pluggedIn = nullptr;
  static std::set<std::string> plugged;
  if (pluggedIn != &world) plugged.clear();
  pluggedIn = &world;
  *name = "U" + std::to_string(choice & 0x3F);
  if (plugged.count(*name) != 0) return world.Device(*name);
  if (fuzzworld::WholePath()) {
    for (const std::string& other : plugged) {
      world.Step("unregister C1 " + other + " key");
      world.Step("unregister C2 " + other + " roller");
      world.Step("unplug " + other);
    }
    plugged.clear();
  }
  if (!world.Declared(*name)) {
    std::string collections;
    for (int kind = 0; kind < kKinds; ++kind)
      if (choice & (1u << kind)) {
        collections += collections.empty() ? " collections=" : ",";
        collections += simpnp::HidCollectionName((simpnp::HidCollectionKind)kind);
      }
    world.Step("keyboard " + *name + collections);
  }
  world.Step("plug " + *name);
  world.WaitDevice(*name);
  world.Step("register C1 " + *name + " key");
  world.Step("register C2 " + *name + " roller");
  world.MarkBaseline();
  plugged.insert(*name);
  return world.Device(*name);
}

// One report to the keyboard: through its filter to the notification thread, or
// straight to the decoder.
void Report(fuzzworld::World& world, tDevice* pKeyboard, const std::string& name, const uint8_t* pReport) {
  if (fuzzworld::WholePath()) {
    world.Step("key " + name + " " + fuzzworld::HexBytes(pReport, kReportSize));
    return;
  }
  KESTREL_FUZZ_CHECK(world.Decoders().keyReport(pKeyboard, pReport));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzworld::DefaultOptions(argc, argv, 1 + kMaxSteps * kStepSize);
  return 0;
}

// Mostly well-formed reports: the filter's length byte and a report id the keyboard
// has, so that most steps reach the decoding rather than its first check.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fuzzworld::Random random(seed);
  if (random.OneIn(4)) return size;
  for (size_t at = 1; at + kStepSize <= size; at += kStepSize) {
    if (!random.OneIn(16)) data[at + 1] = kReportLength;
    if (!random.OneIn(8)) data[at + 2] = 1 + data[at + 2] % kReportIds;
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzworld::World& world = fuzzworld::KeptWorld(
      {fuzzworld::WholePath() ? "load" : fuzzworld::kLoadFuzzModule, "init", "client C1", "client C2"});
  std::string keyboard;
  tDevice* pKeyboard = Keyboard(world, data[0], &keyboard);
  KESTREL_FUZZ_CHECK(pKeyboard != nullptr);
  world.Answer("C1", data[0] & 0x80 ? QD_SUCCESS : QD_MORE_PROCESSING_REQUIRED, false);
  world.FreshClient("C1");
  // The sleep key's report says whether it is down; each one goes to the client as it came.
  fuzzworld::KeyPairing pairing{"C1", {kSystemSleep}, {}};
  size_t reports = 0;
  auto report = [&](const uint8_t* pReport) {
    Report(world, pKeyboard, keyboard, pReport);
    if (++reports % fuzzworld::kReportsPerPiece != 0) return;
    world.Quiet();
    pairing.Take(world);
  };
  std::set<uint8_t> ids;
  size_t steps = 0;
  for (size_t at = 1; at + kStepSize <= size && steps < kMaxSteps; at += kStepSize, ++steps) {
    uint8_t answer = data[at] & 3;
    if (answer == 1) world.Answer("C1", QD_SUCCESS, true);
    if (answer == 2) world.Answer("C1", QD_MORE_PROCESSING_REQUIRED, true);
    report(data + at + 1);
    ids.insert(data[at + 2]);
  }
  world.Quiet();
  fuzzworld::CheckDevices(world);
  // The last report of every id releases all it held.
  for (uint8_t id : ids) {
    uint8_t release[kReportSize] = {kReportLength, id, 0, 0, 0};
    report(release);
  }
  world.Quiet();
  fuzzworld::CheckKeysUp(world);
  pairing.Finish(world);
  fuzzworld::CheckDevices(world);
  fuzzworld::FinishInput(world);
  return 0;
}
