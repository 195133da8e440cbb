// The simulated PS/2 port: the i8042 keyboard filter driver behind "\\.\Q8042KBD"
// and the keyboard on the port (a corded keyboard, or a receiver with a cordless
// keyboard). Test and scenario API of the Win32 layer (Linux only).
//
// The driver serves a synchronous handle: every request completes at once.
//   0x83022018 register: 8-byte event handle in, 8-byte value out (the value the
//              module must name from then on; the handle itself unless set below)
//   0x8302201C unregister: that value in and out
//   0x83022020 read one 37-byte record; fails (ERROR_NO_MORE_ITEMS) when none is
//              queued; sets the event again after a read that leaves records
//   0x83022028 one command byte as a 32-bit value: 0x7C, 0x00, then the code
//   0x83022034 the driver's 64-bit time stamp
// The keyboard answers the third byte of a command before that byte's request
// completes (a real keyboard answers within milliseconds, far inside the module's
// wait, which at the tests' time scale is a few real milliseconds), so the answer
// is queued and signalled before the module starts waiting for it:
// 0x01 with an information record, 0x02/0x03 with an extended-data block,
// 0x09-0x0C (key blocks 0-3) with the block of the keyboard's encryption key
// (when it has one: header 0x40 + block, size 4, the codes of four characters),
// 0x0D/0x0F (channel 0/1) and 0x17/0x1A (F-Lock on/off) with an information
// record of the changed state, 0x12 with nothing. A record is signalled with the
// registered event; records that come before a registration wait unsignalled.
//
// Every function is safe to call from any thread.
#pragma once
#include <string>
#include <vector>

#include "SimDriver.h"
#include "kwin32/testing.h"
#include "kwin32/types.h"

namespace simps2 {

enum class Kind { None, Corded, Receiver };

// What the keyboard reports. For a receiver, subModel is its cordless keyboard's
// model, in the keyboard's own numbering (the module moves 0x20..0x5F up by 0x20).
struct KeyboardState {
  Kind kind = Kind::None;
  USHORT model = 0;
  USHORT subModel = 0;
  ULONG battery = 0;
  ULONG channel = 0;
  ULONG status = 0;
  ULONG flock = 0;
};

// How the keyboard spoils its answers to the key-block commands.
enum class KeyBlockFault {
  None,
  WrongHeader,  // the header of the next block
  InvalidCode,  // code 27 in place of the first character
  ShortBlock,   // a complete block of three codes
  NoAnswer,     // nothing at all
};

// Misbehaviour on request.
struct Switches {
  KeyBlockFault keyBlockFault = KeyBlockFault::None;
  int keyBlockFaults = 0;  // the next answers to key-block commands that have it (negative: all)
  bool silent = false;  // the keyboard answers no command
  bool late = false;    // answers come on the world's timer after kLateAnswerMs, beyond the module's wait
  int refuseByte = 0;   // the next byte sent at this place of a command (1-3) is refused, once
  bool refuseRegistration = false;
  int failReads = 0;                // the next reads fail although records wait (they stay queued)
  ULONGLONG registrationValue = 0;  // handed back by the registration (0: the handle as given)
  bool failTimeStamp = false;
};

// Module milliseconds, scaled like every wait of the layer.
constexpr DWORD kLateAnswerMs = 2000;

struct ByteRecord {
  ULONG value;
  DWORD threadId;
  bool accepted;
};

// ---- The driver ----
// Installs the filter driver (idempotent); Uninstall takes it away as a surprise
// removal (handles die, later opens fail). Reset also forgets the keyboard, the
// switches and every observation.
KWIN32_TESTAPI void Install();
KWIN32_TESTAPI void Uninstall();
KWIN32_TESTAPI bool Installed();
// The filter driver while installed (its scripts and history), else nullptr.
KWIN32_TESTAPI simdrv::Driver* FilterDriver();
KWIN32_TESTAPI void Reset();
KWIN32_TESTAPI void SetSwitches(const Switches& switches);
KWIN32_TESTAPI Switches GetSwitches();
KWIN32_TESTAPI void SetTimeStamp(ULONGLONG stamp);
// While held, records wait in the driver without a signal, as they would behind a
// reader still busy with the record before; letting go signals the first of them.
// A caller that hands records to the module's dispatcher itself holds the signals
// meanwhile, so that the module's own reader never dispatches beside it.
KWIN32_TESTAPI void HoldSignals(bool hold);

// ---- The keyboard ----
KWIN32_TESTAPI void AttachCorded(USHORT model, USHORT subModel);
KWIN32_TESTAPI void AttachReceiver(USHORT model, USHORT cordlessSubModel);
// Unplugged: nothing answers any more.
KWIN32_TESTAPI void Detach();
KWIN32_TESTAPI KeyboardState State();
// Changes take effect silently; SendInfo reports the state as the keyboard does
// of its own accord.
KWIN32_TESTAPI void SetModel(USHORT model);
KWIN32_TESTAPI void SetSubModel(USHORT subModel);
KWIN32_TESTAPI void SetBattery(ULONG battery);
KWIN32_TESTAPI void SetChannel(ULONG channel);
KWIN32_TESTAPI void SetStatus(ULONG status);
KWIN32_TESTAPI void SetFLock(ULONG flock);
KWIN32_TESTAPI void SendInfo();
// Any record: ulEvent and up to 25 payload bytes (an unknown kind, a key event).
KWIN32_TESTAPI void SendRecord(ULONG ulEvent, const std::vector<BYTE>& payload);
// One key event as the filter driver reports it: the flag bits and the key.
KWIN32_TESTAPI void SendKey(ULONG flag, ULONG key);
// Scan-code bytes as the keyboard sends them (set 1): an optional E0 or E1 prefix,
// then the code, its break code with bit 7. False (nothing sent) when they are no
// such key.
KWIN32_TESTAPI bool SendScanCode(const std::vector<BYTE>& bytes);
// A roller turn of -8..7 steps, as one event.
KWIN32_TESTAPI bool SendRoller(int delta);
// An extended-data block of the keyboard's own accord: E3 header, E3 size, E4 data.
KWIN32_TESTAPI void SendDataBlock(ULONG header, const std::vector<BYTE>& data);
// The encryption key of a secure keyboard: 16 characters of "23456789SDFGHJKL"
// (false and unchanged otherwise); "" takes it away.
KWIN32_TESTAPI bool SetCryptoKey(const std::string& key);
// The data byte of a key character (0 for a character no code stands for).
KWIN32_TESTAPI BYTE CryptoCode(char c);

// ---- Observations ----
// Every command byte in order, refused ones included.
KWIN32_TESTAPI std::vector<ByteRecord> Bytes();
// The codes of the complete commands, in order.
KWIN32_TESTAPI std::vector<ULONG> Commands();
// Bytes that broke the 0x7C, 0x00, code order.
KWIN32_TESTAPI size_t SequenceErrors();
KWIN32_TESTAPI bool Registered();
KWIN32_TESTAPI size_t QueuedRecords();
KWIN32_TESTAPI size_t RecordsRead();
// Signals that failed because the registered event was no longer a valid handle.
KWIN32_TESTAPI size_t SignalFailures();
KWIN32_TESTAPI size_t OpenCount();
// Real-time waits with the caller's limit; false on time-out.
KWIN32_TESTAPI bool WaitCommands(size_t count, DWORD limitMs);
KWIN32_TESTAPI bool WaitRegistered(bool registered, DWORD limitMs);
KWIN32_TESTAPI bool WaitRecordsRead(size_t count, DWORD limitMs);

}  // namespace simps2
