// The keyboard on the simulated PS/2 port: its state, its records and its
// answers to commands, sent on the world's timer thread.
#include <cstring>

#include "SimPs2Port.h"
#include "SimTimer.h"
#include "kwin32/windows.h"

namespace simps2 {

namespace {

// Builds the records the keyboard sends and keeps the state they report. A complete command
// reaches OnCommandLocked with port.lock held; it updates the state, builds the answer and passes
// it to TimelyAnswer, which returns it for the caller to queue, drops it, or puts it on the timer.
// The Send functions go straight to QueueRecord, so the silent and late switches do not affect
// them. keyboardGeneration ties a delayed answer to the keyboard that was asked. Code holding the
// lock must not call QueueRecord or State, since both take it.
tHlprEvent MakeRecord(ULONG ulEvent, const std::vector<BYTE>& payload) {
  tHlprEvent record;
  memset(&record, 0, sizeof(record));
  record.ulEvent = ulEvent;
  if (!payload.empty())
    memcpy(record.Data, payload.data(), payload.size() < sizeof(record.Data) ? payload.size() : sizeof(record.Data));
  return record;
}

tHlprEvent InfoRecord(const KeyboardState& state) {
  tPS2KbdInfoFields fields{state.model, state.subModel, state.battery, state.channel, state.status, state.flock};
  tHlprEvent record = MakeRecord(EV_KbdInfo, {});
  Ps2EncodeInfo(record.Data, fields);
  return record;
}

tHlprEvent KeyRecord(ULONG ulFlag, ULONG ulKey) {
  tHlprEvent record = MakeRecord(EV_Key, {});
  Ps2WriteField<ULONG>(record.Data, offsetof(tPS2KeyData, Flag), ulFlag);
  Ps2WriteField<ULONG>(record.Data, offsetof(tPS2KeyData, Key), ulKey);
  return record;
}

// An extended-data block: E3 header, E3 size, then the data bytes as E4.
std::vector<tHlprEvent> DataBlock(ULONG ulHeader, const std::vector<BYTE>& data) {
  // Header 0x40 with four codes gives six records: two E3 records carrying 0x40 and 4, then four
  // E4 records.
  std::vector<tHlprEvent> block{KeyRecord(PS2_KEY_FLAG_E3, ulHeader), KeyRecord(PS2_KEY_FLAG_E3, (ULONG)data.size())};
  for (BYTE b : data) block.push_back(KeyRecord(PS2_KEY_FLAG_E4, b));
  return block;
}

// The characters of a key, in the order of their codes: 19-26, then 61-68.
constexpr char kDigits[] = "23456789";
// Must stay as long as kDigits, because CryptoCode walks both with one index.
constexpr char kLetters[] = "SDFGHJKL";
// One past the code of '9', which is 26, so CryptoCode never returns it.
constexpr BYTE kInvalidCode = 27;

// Takes one spoiled answer off the count (lock held).
bool TakeFault(Switches& switches, KeyBlockFault fault) {
  // A negative count is never lowered, so the fault lasts until the switches are set again.
  if (switches.keyBlockFault != fault || switches.keyBlockFaults == 0) return false;
  if (switches.keyBlockFaults > 0) --switches.keyBlockFaults;
  return true;
}

std::vector<tHlprEvent> KeyBlock(Port& port, ULONG ulBlock) {
  // Without a full key there is no answer, and no fault is spent.
  if (port.cryptoKey.size() != PS2_CRYPTO_BLOCKS * PS2_CRYPTO_BLOCK_SIZE) return {};
  Switches& switches = port.switches;
  KeyBlockFault fault = switches.keyBlockFaults != 0 ? switches.keyBlockFault : KeyBlockFault::None;
  if (!TakeFault(switches, fault)) fault = KeyBlockFault::None;
  if (fault == KeyBlockFault::NoAnswer) return {};
  std::vector<BYTE> codes;
  // Block 1 of the key "23456789SDFGHJKL" is "6789", which gives the codes 23 to 26.
  for (ULONG i = 0; i < PS2_CRYPTO_BLOCK_SIZE; ++i)
    codes.push_back(CryptoCode(port.cryptoKey[ulBlock * PS2_CRYPTO_BLOCK_SIZE + i]));
  ULONG ulHeader = PS2_EXT_HEADER_CRYPTO_BLOCK_0 + ulBlock;
  // The remainder keeps the false header among the real ones: block 3 claims to be block 0 (0x40),
  // not 0x44.
  if (fault == KeyBlockFault::WrongHeader) ulHeader = PS2_EXT_HEADER_CRYPTO_BLOCK_0 + (ulBlock + 1) % PS2_CRYPTO_BLOCKS;
  if (fault == KeyBlockFault::InvalidCode) codes[0] = kInvalidCode;
  // Shortened before DataBlock counts the codes, so the size record says 3 and agrees with the
  // data.
  if (fault == KeyBlockFault::ShortBlock) codes.pop_back();
  return DataBlock(ulHeader, codes);
}

// A late answer comes on the world's timer thread; a timely one goes back to the
// caller, which hands it over before the command's last byte completes.
std::vector<tHlprEvent> TimelyAnswer(Port& port, std::vector<tHlprEvent> answer) {
  if (answer.empty() || port.switches.silent || port.keyboard.kind == Kind::None) return {};
  if (!port.switches.late) return answer;
  unsigned generation = port.keyboardGeneration;
  // The lambda owns a copy of the records as built at command time, so later state changes do not
  // show in a late answer.
  simworld::RunAfter(kLateAnswerMs, [generation, answer] {
    {
      std::lock_guard<std::mutex> guard(ThePort().lock);
      // A different generation means a Detach or Reset came after the command. The guard's block
      // ends before the records are queued, because QueueRecord takes the lock itself.
      if (ThePort().keyboardGeneration != generation) return;
    }
    for (const tHlprEvent& record : answer) QueueRecord(record);
  });
  return {};
}

template <class F>
void Change(F change) {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  change(ThePort().keyboard);
}

}  // namespace

std::vector<tHlprEvent> OnCommandLocked(Port& port, ULONG ulCode) {
  KeyboardState& state = port.keyboard;
  std::vector<tHlprEvent> answer;
  switch (ulCode) {
    case PS2_CMD_INFO_REQUEST:
      answer.push_back(InfoRecord(state));
      break;
    case PS2_CMD_LOCK_RECEIVER:
    case PS2_CMD_UNLOCK_RECEIVER:
      // The header repeats the command code; the single data byte is 1 for lock and 2 for unlock.
      answer = DataBlock(ulCode, {(BYTE)(ulCode == PS2_CMD_LOCK_RECEIVER ? 1 : 2)});
      break;
    case PS2_CMD_CRYPTO_BLOCK_0:
    case PS2_CMD_CRYPTO_BLOCK_0 + 1:
    case PS2_CMD_CRYPTO_BLOCK_0 + 2:
    case PS2_CMD_CRYPTO_BLOCK_3:
      // Skipped when silent, so that no fault is spent on an answer that would be dropped.
      if (!port.switches.silent) answer = KeyBlock(port, ulCode - PS2_CMD_CRYPTO_BLOCK_0);
      break;
    case PS2_CMD_CHANNEL_0:
    case PS2_CMD_CHANNEL_1:
      // Changed before the record is built, so the answer reports the new channel; an absent or
      // silent keyboard keeps its old one. With a late answer the channel still changes now.
      if (state.kind != Kind::None && !port.switches.silent) state.channel = ulCode == PS2_CMD_CHANNEL_0 ? 0 : 1;
      answer.push_back(InfoRecord(state));
      break;
    case PS2_CMD_FLOCK_ON:
    case PS2_CMD_FLOCK_OFF:
      if (state.kind != Kind::None && !port.switches.silent) state.flock = ulCode == PS2_CMD_FLOCK_ON ? 1 : 0;
      answer.push_back(InfoRecord(state));
      break;
    default:  // the opening command and the others: no answer
      break;
  }
  return TimelyAnswer(port, std::move(answer));
}

// Battery, channel, status and F-Lock start again at 0. The crypto key is held by the port, not by
// KeyboardState, so it survives attaching and detaching.
void AttachCorded(USHORT model, USHORT subModel) {
  Change([&](KeyboardState& s) { s = KeyboardState{Kind::Corded, model, subModel, 0, 0, 0, 0}; });
}

void AttachReceiver(USHORT model, USHORT cordlessSubModel) {
  Change([&](KeyboardState& s) { s = KeyboardState{Kind::Receiver, model, cordlessSubModel, 0, 0, 0, 0}; });
}

void Detach() {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  ThePort().keyboard = KeyboardState{};
  ++ThePort().keyboardGeneration;
}

KeyboardState State() {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  return ThePort().keyboard;
}

void SetModel(USHORT model) {
  Change([&](KeyboardState& s) { s.model = model; });
}
void SetSubModel(USHORT subModel) {
  Change([&](KeyboardState& s) { s.subModel = subModel; });
}
void SetBattery(ULONG battery) {
  Change([&](KeyboardState& s) { s.battery = battery; });
}
void SetChannel(ULONG channel) {
  Change([&](KeyboardState& s) { s.channel = channel; });
}
void SetStatus(ULONG status) {
  Change([&](KeyboardState& s) { s.status = status; });
}
void SetFLock(ULONG flock) {
  Change([&](KeyboardState& s) { s.flock = flock; });
}

void SendInfo() { QueueRecord(InfoRecord(State())); }

void SendRecord(ULONG ulEvent, const std::vector<BYTE>& payload) { QueueRecord(MakeRecord(ulEvent, payload)); }

void SendKey(ULONG flag, ULONG key) { QueueRecord(KeyRecord(flag, key)); }

bool SendScanCode(const std::vector<BYTE>& bytes) {
  ULONG flag = 0;
  size_t at = 0;
  if (!bytes.empty() && (bytes[0] == 0xE0 || bytes[0] == 0xE1)) {
    flag = bytes[0] == 0xE0 ? PS2_KEY_FLAG_E0 : PS2_KEY_FLAG_E1;
    at = 1;
  }
  // The size test comes first, so empty input never reaches bytes[at]. It also rejects a lone
  // prefix and trailing bytes.
  if (bytes.size() != at + 1 || bytes[at] == 0xE0 || bytes[at] == 0xE1) return false;
  // The bytes E0 C8 become the E0 and release flags with key 0x48.
  if (bytes[at] & 0x80) flag |= PS2_KEY_FLAG_RELEASE;
  SendKey(flag, bytes[at] & 0x7Fu);
  return true;
}

bool SendRoller(int delta) {
  if (delta < -8 || delta > 7) return false;
  // Four bits of two's complement, hence the range: -1 becomes 0xF, -8 becomes 0x8 and 7 stays 7.
  SendKey(PS2_KEY_FLAG_ROLLER, (ULONG)delta & 0xFu);
  return true;
}

void SendDataBlock(ULONG header, const std::vector<BYTE>& data) {
  // The lock is released between records, so one sent from another thread can land inside the
  // block.
  for (const tHlprEvent& record : DataBlock(header, data)) QueueRecord(record);
}

BYTE CryptoCode(char c) {
  // '2' gives 19, 'S' gives 61 and 'L' gives 68; lower-case letters match nothing. Stopping at 8
  // keeps the strings' terminators out of the comparison.
  for (BYTE i = 0; i < 8; ++i) {
    if (kDigits[i] == c) return (BYTE)(19 + i);
    if (kLetters[i] == c) return (BYTE)(61 + i);
  }
  return 0;
}

bool SetCryptoKey(const std::string& key) {
  if (!key.empty() && key.size() != PS2_CRYPTO_BLOCKS * PS2_CRYPTO_BLOCK_SIZE) return false;
  for (char c : key)
    if (CryptoCode(c) == 0) return false;
  // Reached only with an empty or fully valid key, so a refused key leaves the old one and
  // KeyBlock needs to check just the length.
  std::lock_guard<std::mutex> guard(ThePort().lock);
  ThePort().cryptoKey = key;
  return true;
}

}  // namespace simps2
