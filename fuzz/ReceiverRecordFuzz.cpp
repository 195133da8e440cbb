// Status records of a USB cordless receiver: one sequence of 20-byte records (the
// driver keeps the module's header, the input gives bytes 6 to 19), to a receiver
// with its keyboard or to one that lost it. Both stay in one world for every input.
// Input: one byte (bit 0: the receiver that keeps its keyboard), then 14-byte records.
#include "FuzzCheck.h"
#include "SimReceiver.h"
#include "WorldFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kRecordBytes = FUZZ_RECEIVER_FIELDS_SIZE;
// A receiver reports every change of state: an input is up to this many records.
constexpr size_t kMaxRecords = 512;
constexpr uint8_t kSmallValues = 8;

// A record that made the module look at the receiver again may have taken its
// keyboard's record away: a rescan brings it back, as the receiver still has it.
void Rescan(fuzzworld::World& world) { world.Step("refresh"); }

fuzzworld::World& Receivers() {
  fuzzworld::World& world = fuzzworld::KeptWorld(
      {fuzzworld::WholePath() ? "load" : fuzzworld::kLoadFuzzModule, "init",
       "receiver R1 keyboard=K1 keyboard-model=cordless-a", "receiver R2 keyboard=K2 keyboard-model=cordless-a",
       "client C1", "client C2", "client C3", "plug R1", "plug R2", "settle", "refresh", "settle",
       "register C1 K1 status", "register C2 K1 key", "register C3 R1 receiver-status", "unpair R2", "settle",
       "refresh", "register C3 R2 receiver-status"},
      nullptr, Rescan);
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzzworld::DefaultOptions(argc, argv, 1 + kMaxRecords * kRecordBytes);
  return 0;
}

// Mostly records that report a few fields with small values, the rest of their bytes
// not reported, as a receiver sends them.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fuzzworld::Random random(seed);
  if (random.OneIn(4)) return size;
  for (size_t at = 1; at + kRecordBytes <= size; at += kRecordBytes)
    for (size_t i = 0; i < kRecordBytes; ++i)
      if (random.OneIn(4))
        data[at + i] = (uint8_t)(data[at + i] % kSmallValues);
      else if (!random.OneIn(3))
        data[at + i] = simrcv::kNotReported;
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzworld::World& world = Receivers();
  const char* receiver = data[0] & 1 ? "R1" : "R2";
  tDevice* pReceiver = world.Device(receiver);
  KESTREL_FUZZ_CHECK(pReceiver != nullptr);
  size_t records = 0;
  for (size_t at = 1; at + kRecordBytes <= size && records < kMaxRecords; at += kRecordBytes, ++records) {
    if (fuzzworld::WholePath())
      world.Step(std::string("receiver-state ") + receiver + " record=\"" +
                 fuzzworld::HexBytes(data + at, kRecordBytes) + "\"");
    else
      KESTREL_FUZZ_CHECK(world.Decoders().receiverRecord(pReceiver, data + at));
  }
  world.Quiet();
  fuzzworld::CheckDevices(world);
  fuzzworld::CheckKeysUp(world);
  fuzzworld::FinishInput(world);
  return 0;
}
