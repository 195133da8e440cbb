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
// The keyboard answers the third byte of a command on the world's timer thread:
// 0x01 with an information record, 0x02/0x03 with an extended-data block,
// 0x0D/0x0F (channel 0/1) and 0x17/0x1A (F-Lock on/off) with an information
// record of the changed state, 0x12 with nothing. A record is signalled with the
// registered event; records that come before a registration wait unsignalled.
//
// Every function is safe to call from any thread.
#pragma once
#include <string>
#include <vector>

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

// Misbehaviour on request.
struct Switches {
  bool silent = false;  // the keyboard answers no command
  bool late = false;    // answers come after kLateAnswerMs, beyond the module's wait
  int refuseByte = 0;   // the next byte sent at this place of a command (1-3) is refused, once
  bool refuseRegistration = false;
  int failReads = 0;                // the next reads fail although records wait (they stay queued)
  ULONGLONG registrationValue = 0;  // handed back by the registration (0: the handle as given)
  bool failTimeStamp = false;
};

// Module milliseconds, scaled like every wait of the layer.
constexpr DWORD kAnswerMs = 20;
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
KWIN32_TESTAPI void Reset();
KWIN32_TESTAPI void SetSwitches(const Switches& switches);
KWIN32_TESTAPI Switches GetSwitches();
KWIN32_TESTAPI void SetTimeStamp(ULONGLONG stamp);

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
