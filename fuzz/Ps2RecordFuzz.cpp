// Records of the i8042 filter driver: one PS/2 keyboard (corded, or a receiver
// with its cordless keyboard) for one sequence of 37-byte records, key events,
// information records and extended-data blocks mixed. The driver puts its own
// event handle in bytes 0-7; the input gives the rest.
// Input: one byte (bit 0: a receiver), then 37-byte records.
#include <vector>

#include "FuzzCheck.h"
#include "KestrelPs2.h"
#include "SimPs2.h"
#include "WorldFuzz.h"

namespace {

constexpr size_t kMaxRecords = 64;
constexpr size_t kEventOffset = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  bool receiver = data[0] & 1;
  fuzzworld::World world({receiver ? "ps2-receiver P1 keyboard=P2" : "ps2-keyboard P1", "plug P1", "load", "init",
                          "client C1", "client C2"});
  world.WaitDevice("P1");
  world.Step("register C1 P1 key");
  world.Step("register C2 P1 status");
  if (receiver) {
    world.WaitDevice("P2");
    world.Step("register C2 P2 status");
  }
  size_t records = 0;
  for (size_t at = 1; at + PS2_EVENT_RECORD_SIZE <= size && records < kMaxRecords;
       at += PS2_EVENT_RECORD_SIZE, ++records) {
    const uint8_t* pRecord = data + at;
    ULONG ulEvent = (ULONG)pRecord[kEventOffset] | (ULONG)pRecord[kEventOffset + 1] << 8 |
                    (ULONG)pRecord[kEventOffset + 2] << 16 | (ULONG)pRecord[kEventOffset + 3] << 24;
    simps2::SendRecord(ulEvent, std::vector<BYTE>(pRecord + PS2_EVENT_DATA_OFFSET, pRecord + PS2_EVENT_RECORD_SIZE));
  }
  world.Settle();
  fuzzworld::CheckDevices(world);
  world.Step("unplug P1");
  world.Settle();
  return 0;
}
