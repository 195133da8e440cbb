// Key reports of a corded USB keyboard: one keyboard for one sequence of 5-byte
// filter reports, with HID collections of the world's descriptors that the input
// chooses, and the key client's answer to each dispatch chosen too.
// Input: one byte of collections (bit n: kind n; none: the keyboard's default) and
// the default answer (bit 7: consume), then 6-byte steps: the answer queued for the
// next dispatch (bits 0-1: none, consume, leave) and the report.
#include <set>

#include "FuzzCheck.h"
#include "SimHidDescriptors.h"
#include "WorldFuzz.h"

namespace {

constexpr size_t kReportSize = 5;
constexpr size_t kStepSize = 1 + kReportSize;
constexpr size_t kMaxSteps = 64;
constexpr int kKinds = 6;
constexpr uint8_t kReportLength = 5;
constexpr ULONG kSystemSleep = 0x010082;

std::vector<std::string> Prologue(uint8_t choice) {
  std::string collections;
  for (int kind = 0; kind < kKinds; ++kind)
    if (choice & (1u << kind)) {
      collections += collections.empty() ? " collections=" : ",";
      collections += simpnp::HidCollectionName((simpnp::HidCollectionKind)kind);
    }
  return {"load",
          "init",
          "keyboard U1" + collections,
          std::string("client C1 answer=") + (choice & 0x80 ? "consume" : "leave"),
          "client C2",
          "plug U1",
          "settle",
          "refresh",
          "settle",
          "register C1 U1 key",
          "register C2 U1 roller",
          "settle"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzworld::World world(Prologue(data[0]));
  KESTREL_FUZZ_CHECK(world.Device("U1") != nullptr);
  std::set<uint8_t> ids;
  size_t steps = 0;
  for (size_t at = 1; at + kStepSize <= size && steps < kMaxSteps; at += kStepSize, ++steps) {
    uint8_t answer = data[at] & 3;
    if (answer == 1) world.Step("answer C1 consume once");
    if (answer == 2) world.Step("answer C1 leave once");
    world.Step("key U1 " + fuzzworld::HexBytes(data + at + 1, kReportSize));
    ids.insert(data[at + 2]);
  }
  world.Settle();
  fuzzworld::CheckDevices(world);
  // The last report of every id releases all it held.
  for (uint8_t id : ids) {
    uint8_t release[kReportSize] = {kReportLength, id, 0, 0, 0};
    world.Step("key U1 " + fuzzworld::HexBytes(release, kReportSize));
  }
  world.Settle();
  fuzzworld::CheckKeysUp(world);
  // The sleep key's report says whether it is down; each one goes to the client as it came.
  fuzzworld::CheckClientKeysPaired(world, "C1", {kSystemSleep});
  fuzzworld::CheckDevices(world);
  world.Step("unplug U1");
  return 0;
}
