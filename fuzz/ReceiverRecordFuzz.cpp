// Status records of a USB cordless receiver: one receiver for one sequence of
// 20-byte records (the driver keeps the module's header, the input gives bytes 6
// to 19), on a receiver with its keyboard or one that lost it.
// Input: one byte (bit 0: the keyboard stays paired), then 14-byte records.
#include "FuzzCheck.h"
#include "WorldFuzz.h"

namespace {

constexpr size_t kRecordBytes = 14;
constexpr size_t kMaxRecords = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool paired = data[0] & 1;
  fuzzworld::World world({"load", "init", "receiver R1 keyboard=K1 keyboard-model=cordless-a", "client C1", "client C2",
                          "client C3", "plug R1", "settle", "refresh", "settle", "register C1 K1 status",
                          "register C2 K1 key", "register C3 R1 receiver-status"});
  KESTREL_FUZZ_CHECK(world.Device("R1") != nullptr);
  if (!paired) {
    world.Step("unpair R1");
    world.Step("settle");
    world.Step("refresh");
  }
  size_t records = 0;
  for (size_t at = 1; at + kRecordBytes <= size && records < kMaxRecords; at += kRecordBytes, ++records)
    world.Step("receiver-state R1 record=\"" + fuzzworld::HexBytes(data + at, kRecordBytes) + "\"");
  world.Settle();
  fuzzworld::CheckDevices(world);
  fuzzworld::CheckKeysUp(world);
  world.Step("unplug R1");
  world.Settle();
  KESTREL_FUZZ_CHECK(world.OwnDevices().empty());
  return 0;
}
