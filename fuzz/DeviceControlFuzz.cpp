// Device-control requests as clients send them through the host: a function code,
// a request buffer of the client's size and its bytes, to a receiver, its keyboard,
// a corded USB keyboard or a PS/2 keyboard. The host hands the module its request
// block (the client's bytes, the rest zero) and copies back what fits the client's
// buffer, as a host does; the module never sees the client's own memory.
// Input: steps of a device byte, a 4-byte function (mostly one the module serves),
// a size byte and that many buffer bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "OrkaKstr.h"
#include "WorldFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kBlockSize = 32;  // the host's request block
constexpr size_t kMaxSteps = 64;
constexpr ULONG kCountUntouched = 0xC0C0C0C0u;
const char* const kDevices[] = {"R1", "K1", "U1", "P1"};
constexpr ULONG kServed[] = {QD_GET_BATTERY_STATUS,    QD_GET_CHANNEL_STATUS,  QD_GET_TIME_STAMP,
                             QD_GET_KBD_SECURED_STATE, QD_SET_KBD_FLOCK_STATE, QD_GET_KBD_FLOCK_STATE,
                             QD_SET_RCV_LOCK_STATE,    QD_SET_RCV_FLOCK_STATE, QD_GET_KBD_CRYPTO_KEY};

void RegisterClients(fuzzworld::World& world) {
  for (const char* name : kDevices) world.WaitDevice(name);
  world.Step("register C1 K1 status");
  world.Step("register C1 P1 status");
}

fuzzworld::World& Devices() {
  return fuzzworld::KeptWorld(
      {"ps2-keyboard P1", "receiver R1 keyboard=K1 keyboard-model=cordless-a", "keyboard U1", "plug P1", "load", "init",
       "plug R1", "plug U1", "settle", "refresh", "settle", "client C1"},
      RegisterClients);
}

bool Served(ULONG function) {
  for (ULONG served : kServed)
    if (served == function) return true;
  return false;
}

}  // namespace

// Mostly functions the module serves, so that most requests reach a handler.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  fuzzworld::Random random(seed);
  for (size_t at = 0; at + 6 <= size; at += 6 + data[at + 5]) {
    if (!random.OneIn(8)) {
      ULONG function = kServed[random.Next() % (sizeof(kServed) / sizeof(kServed[0]))];
      memcpy(data + at + 1, &function, sizeof(function));
    }
  }
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzworld::World& world = Devices();
  SimHost* host = world.Host();
  size_t steps = 0;
  for (size_t at = 0; at + 6 <= size && steps < kMaxSteps; ++steps) {
    tDevice* pDevice = world.Device(kDevices[data[at] % 4]);
    KESTREL_FUZZ_CHECK(pDevice != nullptr);
    ULONG function = 0;
    memcpy(&function, data + at + 1, sizeof(function));
    size_t clientSize = data[at + 5];
    at += 6;
    size_t given = std::min(clientSize, size - at);
    std::vector<BYTE> client(data + at, data + at + given);
    client.resize(clientSize);
    at += given;

    BYTE block[kBlockSize] = {};
    if (clientSize != 0) memcpy(block, client.data(), std::min(clientSize, kBlockSize));
    BYTE before[kBlockSize];
    memcpy(before, block, sizeof(block));
    ULONG count = kCountUntouched;
    QDSTATUS status = host->module.DeviceControl(pDevice, function, block, &count);
    if (clientSize != 0) memcpy(client.data(), block, std::min(clientSize, kBlockSize));

    if (!Served(function) || function == QD_GET_KBD_CRYPTO_KEY) {
      // Not served: answered at once, nothing written.
      KESTREL_FUZZ_CHECK(status == QD_NOT_IMPLEMENTED);
      KESTREL_FUZZ_CHECK(memcmp(block, before, sizeof(block)) == 0);
      KESTREL_FUZZ_CHECK(count == kCountUntouched);
      continue;
    }
    // An answer never says it is longer than the block.
    KESTREL_FUZZ_CHECK(count == kCountUntouched || count <= kBlockSize);
    if (function == QD_GET_TIME_STAMP) KESTREL_FUZZ_CHECK(count == kCountUntouched);
  }
  world.Settle();
  fuzzworld::CheckDevices(world);
  fuzzworld::FinishInput(world);
  return 0;
}
