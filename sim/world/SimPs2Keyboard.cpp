// The keyboard on the simulated PS/2 port: its state, its records and its
// answers to commands, sent on the world's timer thread.
#include <cstring>

#include "SimPs2Port.h"
#include "SimTimer.h"
#include "kwin32/windows.h"

namespace simps2 {

namespace {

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

constexpr ULONG kFlagE3 = 0x10;
constexpr ULONG kFlagE4 = 0x20;

// An extended-data block: E3 header, E3 size, then the data bytes as E4.
std::vector<tHlprEvent> DataBlock(ULONG ulHeader, const std::vector<BYTE>& data) {
  std::vector<tHlprEvent> block{KeyRecord(kFlagE3, ulHeader), KeyRecord(kFlagE3, (ULONG)data.size())};
  for (BYTE b : data) block.push_back(KeyRecord(kFlagE4, b));
  return block;
}

void ScheduleAnswer(Port& port, std::vector<tHlprEvent> answer) {
  if (answer.empty() || port.switches.silent || port.keyboard.kind == Kind::None) return;
  unsigned generation = port.keyboardGeneration;
  DWORD delay = port.switches.late ? kLateAnswerMs : kAnswerMs;
  simworld::RunAfter(delay, [generation, answer] {
    {
      std::lock_guard<std::mutex> guard(ThePort().lock);
      if (ThePort().keyboardGeneration != generation) return;
    }
    for (const tHlprEvent& record : answer) QueueRecord(record);
  });
}

template <class F>
void Change(F change) {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  change(ThePort().keyboard);
}

}  // namespace

void OnCommandLocked(Port& port, ULONG ulCode) {
  KeyboardState& state = port.keyboard;
  std::vector<tHlprEvent> answer;
  switch (ulCode) {
    case PS2_CMD_INFO_REQUEST:
      answer.push_back(InfoRecord(state));
      break;
    case PS2_CMD_LOCK_RECEIVER:
    case PS2_CMD_UNLOCK_RECEIVER:
      answer = DataBlock(ulCode, {(BYTE)(ulCode == PS2_CMD_LOCK_RECEIVER ? 1 : 2)});
      break;
    case PS2_CMD_CHANNEL_0:
    case PS2_CMD_CHANNEL_1:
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
  ScheduleAnswer(port, std::move(answer));
}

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

}  // namespace simps2
