// The simulated receiver HID driver: one per receiver interface of the simulated
// tree, reached at the interface path followed by "\QHidusbK" (letter case
// aside). It answers the 24-byte request block in place, by Request, on the
// control codes that carry each request. The status read (RCV_IOCTL_READ_EVENT)
// stays pending until the receiver's state changes: then it completes with a
// 20-byte receiver event record of the whole state (see SetStatus).
//
// A request on a control code that does not carry it, an unknown Request, a
// Length other than the one the request takes, a device index the request may
// not carry, or a buffer shorter than the block fails with ERROR_INVALID_PARAMETER
// and is kept in Rejected(). The driver's per-request scripts and switches
// (simdrv::PushScript, SurpriseRemove ...) apply before it answers. The driver
// follows its interface: it is removed with it and back when it arrives.
#pragma once
#include <array>
#include <utility>
#include <vector>

#include "SimDriver.h"
#include "SimPnp.h"

namespace simrcv {

constexpr char kDriverSuffix[] = "\\QHidusbK";

struct ReceiverState {
  USHORT vendorId = 0;
  USHORT productId = 0;
  BYTE deviceIndex = 0;    // 0: nothing paired
  USHORT subDeviceId = 0;  // the paired keyboard's sub-device id
  BYTE battery = 7;
  BYTE channel = 1;
  BYTE lockState = 0;
  BYTE secured = 0;
  BYTE securedValid = 1;
  BYTE fLock = 0;
  std::array<BYTE, 16> cryptoKey{};
  // Reported only in the status records.
  BYTE deviceLocked = 0;
  BYTE unlock = 0;
  BYTE suspend = 0;
  BYTE powerUp = 0;
  BYTE userAct = 0;
  BYTE devBtn = 0;
  BYTE secLockReq = 0;
};

// The fields of a status record, in the record's order (byte 6 on).
enum class Status {
  Battery,
  Channel,
  LockState,
  DeviceLocked,
  Unlock,
  Suspend,
  PowerUp,
  UserAct,
  DevBtn,
  SecLockReq,
  Secured,
  FLock,
  UndefinedKey,
};
constexpr size_t kStatusFields = 13;
constexpr size_t kStatusRecordSize = 20;
constexpr size_t kStatusFieldOffset = 6;
constexpr BYTE kNotReported = 0xFF;
using StatusRecord = std::array<BYTE, kStatusRecordSize>;

// One request as the driver received it (the block before any answer).
struct ReceiverRequest {
  DWORD threadId = 0;
  DWORD code = 0;
  USHORT length = 0;
  USHORT request = 0;
  USHORT deviceIndex = 0;
  std::vector<BYTE> data;  // the 18 data bytes (fewer for a short buffer)
};

// Binds a receiver driver to the interface; AddUsbReceiver does this for its
// receiver interface. The driver starts with nothing paired.
KWIN32_TESTAPI simdrv::Driver* Attach(simpnp::InterfaceId id, USHORT vendorId, USHORT productId);
// The interface's driver, nullptr for an interface without one.
KWIN32_TESTAPI simdrv::Driver* DriverOf(simpnp::InterfaceId id);
// Every driver goes (simpnp::Reset does this).
KWIN32_TESTAPI void DetachAll();

KWIN32_TESTAPI ReceiverState State(simpnp::InterfaceId id);
KWIN32_TESTAPI void SetState(simpnp::InterfaceId id, const ReceiverState& state);
// Pairing: the next answers name the keyboard (a new id re-pairs), or nothing.
KWIN32_TESTAPI void Pair(simpnp::InterfaceId id, USHORT subDeviceId, BYTE deviceIndex = 1);
KWIN32_TESTAPI void Unpair(simpnp::InterfaceId id);

// Status records. Every change sends one record carrying the current value of
// every field, kNotReported for the fields marked so (SetReported); an undefined
// key is reported only in the record of its press. A change while no status read
// is pending waits in order for the next read; none is lost. Records begin to wait
// once the first status read came (before it nobody asked for them), and a
// removal of the driver drops those waiting.
// A pairing change is what the receiver sends when it loses its keyboard and locks
// onto one: a record with DeviceLocked 0 and, while paired, one with DeviceLocked 1.
KWIN32_TESTAPI void SetStatus(simpnp::InterfaceId id, Status field, BYTE value);
// Several fields change at once: one record.
KWIN32_TESTAPI void SetStatuses(simpnp::InterfaceId id, const std::vector<std::pair<Status, BYTE>>& fields);
KWIN32_TESTAPI void PressUndefinedKey(simpnp::InterfaceId id);
KWIN32_TESTAPI void SetReported(simpnp::InterfaceId id, Status field, bool reported);
// A record as given (bytes 6 to 19; the driver keeps the module's header bytes).
KWIN32_TESTAPI void SendRecord(simpnp::InterfaceId id, const StatusRecord& record);
// The record the current state gives, as SetStatus sends it.
KWIN32_TESTAPI StatusRecord CurrentRecord(simpnp::InterfaceId id);
KWIN32_TESTAPI size_t WaitingRecords(simpnp::InterfaceId id);
KWIN32_TESTAPI size_t PendingStatusReads(simpnp::InterfaceId id);
// Waits (real time) until every record was taken and the next status read is
// pending: the reader has dealt with all that was sent. False on time-out.
KWIN32_TESTAPI bool WaitStatusTaken(simpnp::InterfaceId id, DWORD limitMs);

// Every request, scripted or answered, in order; and those refused as wrong.
KWIN32_TESTAPI std::vector<ReceiverRequest> Requests(simpnp::InterfaceId id);
KWIN32_TESTAPI std::vector<ReceiverRequest> Rejected(simpnp::InterfaceId id);

// The world's note that an interface came or went (SetInterfacePresent).
KWIN32_TESTAPI void InterfacePresenceChanged(simpnp::InterfaceId id, bool present);

}  // namespace simrcv
