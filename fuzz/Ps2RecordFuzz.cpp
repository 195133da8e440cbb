// Records of the i8042 filter driver: one PS/2 keyboard (corded, or a receiver
// with its cordless keyboard) for one sequence of 37-byte records, key events,
// information records and extended-data blocks mixed. The driver puts its own
// event handle in bytes 0-7; the input gives the rest. The port holds one
// keyboard: one world has both, and the one an input asks for replaces the other
// on the port unless it is there already.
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

// The registrations of each keyboard on the port: the corded keyboard PK, or the
// receiver PR with its cordless keyboard PC.
const std::vector<std::string> kCorded = {"register C1 PK key", "register C2 PK status"};
const std::vector<std::string> kReceiver = {"register C1 PR key", "register C2 PR status", "register C2 PC status"};

void Register(fuzzworld::World& world, bool receiver) {
  world.WaitDevice(receiver ? "PR" : "PK");
  if (receiver) world.WaitDevice("PC");
  for (const std::string& line : receiver ? kReceiver : kCorded) world.Step(line);
}

void RegisterCorded(fuzzworld::World& world) { Register(world, false); }

// One record to the module's dispatcher from the fuzz thread. The module's reader
// is not told of records that come meanwhile (a command's answers), as it would not
// be while it dispatched this one; what the record set going is over before the
// next one, which the reader would only have read after those answers.
void Dispatch(fuzzworld::World& world, const uint8_t* pRecord) {
  simps2::HoldSignals(true);
  BOOL dispatched = world.Decoders().ps2Record(pRecord);
  simps2::HoldSignals(false);
  KESTREL_FUZZ_CHECK(dispatched);
  if (!world.Still()) world.Settle();
}

// The keyboard on the port introduces itself again with what it is: devices that
// records of another model replaced come back. On the light path its information
// record (what the keyboard sends of its own accord) goes to the dispatcher as the
// input's records do.
void Introduce(fuzzworld::World& world) {
  if (fuzzworld::WholePath()) {
    simps2::SendInfo();
  } else {
    simps2::KeyboardState state = simps2::State();
    tHlprEvent record = {};
    record.ulEvent = EV_KbdInfo;
    Ps2EncodeInfo(record.Data, {state.model, state.subModel, state.battery, state.channel, state.status, state.flock});
    Dispatch(world, reinterpret_cast<const uint8_t*>(&record));
  }
}

fuzzworld::World& Port(bool receiver) {
  fuzzworld::World& world = fuzzworld::KeptWorld(
      {"ps2-keyboard PK", "ps2-receiver PR keyboard=PC", "plug PK",
       fuzzworld::WholePath() ? "load" : fuzzworld::kLoadFuzzModule, "init", "client C1", "client C2"},
      RegisterCorded, Introduce);
  static fuzzworld::World* known = nullptr;
  static bool onPort = false;
  if (known != &world) onPort = false;
  known = &world;
  if (onPort == receiver) return world;
  for (const std::string& line : onPort ? kReceiver : kCorded) world.Step("un" + line);
  world.Step(onPort ? "unplug PR" : "unplug PK");
  world.Step(receiver ? "plug PR" : "plug PK");
  Register(world, receiver);
  world.MarkBaseline();
  onPort = receiver;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzworld::DefaultOptions(argc, argv, 1 + kMaxRecords * PS2_EVENT_RECORD_SIZE);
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
      Dispatch(world, pRecord);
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
