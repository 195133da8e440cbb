// Records of the i8042 filter driver: one PS/2 keyboard (corded, or a receiver
// with its cordless keyboard) for one sequence of 37-byte records, key events,
// information records and extended-data blocks mixed. The driver puts its own
// event handle in bytes 0-7; the input gives the rest. The port holds one
// keyboard, so each kind has its world, kept while inputs ask for that kind.
// Input: one byte (bit 0: a receiver), then 37-byte records.
#include <vector>

#include "FuzzCheck.h"
#include "KestrelPs2.h"
#include "SimPs2.h"
#include "WorldFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// The keyboard sends as long as keys move: an input is up to this many records.
constexpr size_t kMaxRecords = 512;
constexpr size_t kEventOffset = 8;

void RegisterClients(fuzzworld::World& world) {
  world.WaitDevice("P1");
  world.Step("register C1 P1 key");
  world.Step("register C2 P1 status");
  if (world.Declared("P2")) {
    world.WaitDevice("P2");
    world.Step("register C2 P2 status");
  }
}

fuzzworld::World& Port(bool receiver) {
  return fuzzworld::KeptWorld({receiver ? "ps2-receiver P1 keyboard=P2" : "ps2-keyboard P1", "plug P1",
                               fuzzworld::WholePath() ? "load" : fuzzworld::kLoadFuzzModule, "init", "client C1",
                               "client C2"},
                              RegisterClients);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzworld::DefaultLengths(argc, argv, 1 + kMaxRecords * PS2_EVENT_RECORD_SIZE);
  return 0;
}

// Mostly key events and information records, the kinds the driver sends.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fuzzworld::Random random(seed);
  if (random.OneIn(4)) return size;
  for (size_t at = 1; at + PS2_EVENT_RECORD_SIZE <= size; at += PS2_EVENT_RECORD_SIZE) {
    if (random.OneIn(8)) continue;
    data[at + kEventOffset] = random.OneIn(2) ? EV_Key : EV_KbdInfo;
    data[at + kEventOffset + 1] = data[at + kEventOffset + 2] = data[at + kEventOffset + 3] = 0;
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzworld::World& world = Port(data[0] & 1);
  size_t records = 0;
  for (size_t at = 1; at + PS2_EVENT_RECORD_SIZE <= size && records < kMaxRecords;
       at += PS2_EVENT_RECORD_SIZE, ++records) {
    const uint8_t* pRecord = data + at;
    if (!fuzzworld::WholePath()) {
      KESTREL_FUZZ_CHECK(world.Decoders().ps2Record(pRecord));
      // What the record set going (a command's answers come back through the
      // notification thread) is over before the next one, which the thread would
      // only have read after them.
      if (!world.Still()) world.Settle();
      continue;
    }
    ULONG ulEvent = (ULONG)pRecord[kEventOffset] | (ULONG)pRecord[kEventOffset + 1] << 8 |
                    (ULONG)pRecord[kEventOffset + 2] << 16 | (ULONG)pRecord[kEventOffset + 3] << 24;
    simps2::SendRecord(ulEvent, std::vector<BYTE>(pRecord + PS2_EVENT_DATA_OFFSET, pRecord + PS2_EVENT_RECORD_SIZE));
  }
  world.Quiet();
  fuzzworld::CheckDevices(world);
  fuzzworld::FinishInput(world);
  return 0;
}
