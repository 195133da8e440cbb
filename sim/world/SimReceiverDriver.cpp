// The simulated receiver HID driver: one table of the requests it answers, one
// handler for all of them.
#include "SimReceiver.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "KestrelReceiver.h"

namespace simrcv {

namespace {

constexpr DWORD kQueryReceiver = RCV_IOCTL_QUERY_RECEIVER;
constexpr DWORD kSetReceiver = RCV_IOCTL_SET_RECEIVER;
constexpr DWORD kQueryDevice = RCV_IOCTL_QUERY_DEVICE;
constexpr DWORD kKeyAndFLock = RCV_IOCTL_KEY_AND_FLOCK;
constexpr DWORD kReadEvent = RCV_IOCTL_READ_EVENT;
constexpr size_t kBlockSize = RCV_REQUEST_SIZE;
// The header before Data is three 16-bit words at offsets 0, 2 and 4, as Decode reads them.
// Requests are parsed and answers are written from this one offset.
constexpr size_t kHeaderSize = offsetof(tReceiverParam, Data);
constexpr size_t kEventReadSize = RCV_LENGTH_EVENT;
// A rule with this value skips the length check in Accepts, so a rule cannot demand a Length of
// exactly 0.
constexpr USHORT kAnyLength = 0;

// Which device index a request may carry.
enum class Index { Any, Paired, Zero };

using Answer = void (*)(ReceiverState& state, BYTE* data);

// One row ties a request to what it must carry and to what it does. The answer function runs with
// the receiver's lock held and gets the data bytes of a copy of the request block: a getter
// overwrites them, a setter reads its argument from the same place.
struct Rule {
  USHORT request;
  DWORD code;
  USHORT length;  // kAnyLength: the sender does not set it
  Index index;
  Answer answer;
};

// Low byte first, whatever the host's byte order: 0x1234 is stored as 0x34, 0x12. GetWord is the
// inverse.
void PutWord(BYTE* data, USHORT value) {
  data[0] = (BYTE)(value & 0xFF);
  data[1] = (BYTE)(value >> 8);
}

// Accepts stops at the first row that names the request, so a second row for the same request
// would never be reached. The setters change the state without sending a status record; the new
// value shows in the next record that something else sends.
const Rule kRules[] = {
    {RCV_REQUEST_GET_VID_PID, kQueryReceiver, kAnyLength, Index::Any,
     [](ReceiverState& s, BYTE* d) { PutWord(d, s.vendorId), PutWord(d + 2, s.productId); }},
    {RCV_REQUEST_GET_DEVICE_ID, kQueryDevice, kAnyLength, Index::Any,
     [](ReceiverState& s, BYTE* d) { d[0] = s.deviceIndex; }},
    {RCV_REQUEST_GET_SUB_DEVICE_ID, kQueryDevice, kAnyLength, Index::Paired,
     [](ReceiverState& s, BYTE* d) { PutWord(d, s.subDeviceId); }},
    {RCV_REQUEST_GET_BATTERY, kQueryDevice, RCV_LENGTH_SHORT, Index::Paired,
     [](ReceiverState& s, BYTE* d) { d[0] = s.battery; }},
    {RCV_REQUEST_GET_CHANNEL, kQueryDevice, RCV_LENGTH_SHORT, Index::Paired,
     [](ReceiverState& s, BYTE* d) { d[0] = s.channel; }},
    {RCV_REQUEST_SET_CHANNEL, kSetReceiver, RCV_LENGTH_SHORT, Index::Paired,
     [](ReceiverState& s, BYTE* d) { s.channel = d[0]; }},
    {RCV_REQUEST_GET_SECURED_STATE, kQueryReceiver, RCV_LENGTH_SHORT, Index::Zero,
     [](ReceiverState& s, BYTE* d) { d[0] = s.secured, d[1] = s.securedValid; }},
    {RCV_REQUEST_GET_CRYPTO_KEY, kKeyAndFLock, RCV_LENGTH_KEY, Index::Zero,
     [](ReceiverState& s, BYTE* d) { memcpy(d, s.cryptoKey.data(), s.cryptoKey.size()); }},
    {RCV_REQUEST_RECEIVER_LOCK, kSetReceiver, RCV_LENGTH_SHORT, Index::Any,
     [](ReceiverState& s, BYTE* d) { s.lockState = d[0] ? 1 : 0; }},
    {RCV_REQUEST_FLOCK, kKeyAndFLock, RCV_LENGTH_SHORT, Index::Any, [](ReceiverState& s, BYTE* d) { s.fLock = d[0]; }},
};

// A word that does not fit wholly in the block reads as 0, so a short buffer can still be decoded
// and recorded. With 3 bytes, the word at 0 is read and the word at 2 gives 0.
USHORT GetWord(const std::vector<BYTE>& block, size_t at) {
  return block.size() >= at + 2 ? (USHORT)(block[at] | (block[at + 1] << 8)) : 0;
}

// Handle and Requests share this, so entries of Requests and Rejected can be compared field by
// field.
ReceiverRequest Decode(DWORD threadId, DWORD code, const std::vector<BYTE>& block) {
  ReceiverRequest r;
  r.threadId = threadId;
  r.code = code;
  r.length = GetWord(block, 0);
  r.request = GetWord(block, 2);
  r.deviceIndex = GetWord(block, 4);
  // The size test comes first because an iterator past the end of a short block would be undefined
  // behaviour; data then stays empty.
  if (block.size() > kHeaderSize) r.data.assign(block.begin() + kHeaderSize, block.end());
  return r;
}

// Maps a field to its place in the state, for reading in RecordLocked and for writing in
// SetStatuses. UndefinedKey has no stored value and gives nullptr, which both callers treat as the
// key press. The pointer may be used only while the receiver's lock is held.
BYTE* StatusField(ReceiverState& s, Status field) {
  switch (field) {
    case Status::Battery:
      return &s.battery;
    case Status::Channel:
      return &s.channel;
    case Status::LockState:
      return &s.lockState;
    case Status::DeviceLocked:
      return &s.deviceLocked;
    case Status::Unlock:
      return &s.unlock;
    case Status::Suspend:
      return &s.suspend;
    case Status::PowerUp:
      return &s.powerUp;
    case Status::UserAct:
      return &s.userAct;
    case Status::DevBtn:
      return &s.devBtn;
    case Status::SecLockReq:
      return &s.secLockReq;
    case Status::Secured:
      return &s.secured;
    case Status::FLock:
      return &s.fLock;
    case Status::UndefinedKey:
      break;
  }
  return nullptr;
}

// The lock guards the state, the rejected list and the status queues. Reads and waiting are never
// both filled: a record waits only when no read is left, and a read is queued only when no record
// waits. Keep that rule, or records reach the module out of order.
struct Receiver {
  simpnp::InterfaceId id = simpnp::kNoInterface;
  simdrv::Driver* driver = nullptr;
  std::mutex lock;
  ReceiverState state;
  std::vector<ReceiverRequest> rejected;
  // Status records: the reads the module keeps pending, in the order they came,
  // and the records no read has taken yet.
  bool listening = false;
  // Notified when a read is queued, not when a read takes a waiting record at once;
  // WaitStatusTaken therefore wakes on the read that follows the last record.
  std::condition_variable readArrived;
  std::deque<simdrv::Request> reads;
  std::deque<StatusRecord> waiting;
  // Indexed by the numeric value of Status, so its order and size must follow the enum.
  std::array<bool, kStatusFields> reported = {true, true, true, true, true, true, true,
                                              true, true, true, true, true, true};

  // Builds the record from the current state; the caller holds the lock. Field i goes to byte 6 +
  // i, so Secured, number 10, lands in byte 16. The thirteen fields end at byte 18, and bytes 0 to
  // 5 and 19 stay zero.
  StatusRecord RecordLocked(bool undefinedKey) {
    StatusRecord record{};
    for (size_t i = 0; i < kStatusFields; ++i) {
      BYTE* value = StatusField(state, (Status)i);
      BYTE current = value != nullptr ? *value : (undefinedKey ? 1 : kNotReported);
      // The mask is applied last, so a field marked as not reported stays hidden even in the
      // record of an undefined key's press.
      record[kStatusFieldOffset + i] = reported[i] ? current : kNotReported;
    }
    return record;
  }

  // The record completes the oldest read still pending, or waits for the next one.
  void DeliverLocked(const StatusRecord& record) {
    while (!reads.empty() && !simdrv::RequestPending(reads.front())) reads.pop_front();
    // Reads that ended elsewhere were dropped by the loop above, so a record is not spent on a
    // request nobody waits for.
    if (reads.empty()) {
      if (listening) waiting.push_back(record);
      return;
    }
    // Copied before the pop, which destroys the queue's own element.
    simdrv::Request read = reads.front();
    reads.pop_front();
    Complete(read, record);
  }

  // Writes only bytes 6 to 19 at offset 6, which leaves the first six bytes of the buffer alone,
  // yet reports all 20 as transferred. The answer must be written before the completion, since the
  // requester may use its buffer from then on.
  static void Complete(const simdrv::Request& read, const StatusRecord& record) {
    std::vector<BYTE> fields(record.begin() + kStatusFieldOffset, record.end());
    simdrv::WriteAnswer(read, fields, (DWORD)kStatusFieldOffset);
    simdrv::CompleteRequest(read, ERROR_SUCCESS, (DWORD)kStatusRecordSize);
  }

  // The check for waiting records and the queueing of the read happen under one lock, so a record
  // sent meanwhile cannot slip between them. A read that finds a record waiting takes the oldest
  // and completes at once.
  void ReadArrived(const simdrv::Request& read) {
    std::lock_guard<std::mutex> guard(lock);
    listening = true;
    if (waiting.empty()) {
      reads.push_back(read);
      readArrived.notify_all();
      return;
    }
    StatusRecord record = waiting.front();
    waiting.pop_front();
    Complete(read, record);
  }

  // A read is recognised by its io. One no longer in the list has already been given a record or
  // was dropped by Removed, so nothing is completed here a second time.
  void Cancelled(const simdrv::Request& request) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = reads.begin(); it != reads.end(); ++it) {
      if (it->io != request.io) continue;
      reads.erase(it);
      simdrv::CompleteRequest(request, ERROR_OPERATION_ABORTED, 0);
      return;
    }
  }

  // Forgets the reads without completing them; the caller's SurpriseRemove ends them. With
  // listening off, changes made while the interface is away are not kept, until a first read comes
  // after its return.
  void Removed() {
    std::lock_guard<std::mutex> guard(lock);
    listening = false;
    reads.clear();
    waiting.clear();
  }

  // The caller holds the lock, because the paired index is read from the state. Input and output
  // must both hold a whole block, since the answer has the size of the request.
  const Rule* Accepts(const ReceiverRequest& r, size_t bufferSize, size_t outputSize) const {
    if (bufferSize < kBlockSize || outputSize < kBlockSize) return nullptr;
    for (const Rule& rule : kRules) {
      if (rule.request != r.request) continue;
      if (rule.code != r.code) return nullptr;
      if (rule.length != kAnyLength && rule.length != r.length) return nullptr;
      if (rule.index == Index::Zero && r.deviceIndex != 0) return nullptr;
      // The test for 0 is needed because with nothing paired a request for index 0 would otherwise
      // match. With index 1 paired, only 1 passes.
      if (rule.index == Index::Paired && (state.deviceIndex == 0 || r.deviceIndex != state.deviceIndex)) return nullptr;
      return &rule;
    }
    return nullptr;
  }

  void Handle(const simdrv::Request& request) {
    DWORD code = simdrv::RequestCode(request);
    std::vector<BYTE> block = simdrv::RequestInput(request);
    // Status reads bypass the rules because they may stay pending. A shorter one falls through,
    // and as no rule carries this code, it is refused and kept in the rejected list.
    if (code == kReadEvent && block.size() >= kEventReadSize) {
      ReadArrived(request);
      return;
    }
    ReceiverRequest decoded = Decode(simdrv::RequestThread(request), code, block);
    // Empty stands for a refusal: an accepted request always fills it with a whole block. This
    // lets the request be completed after the lock is released.
    std::vector<BYTE> answer;
    {
      std::lock_guard<std::mutex> guard(lock);
      const Rule* rule = Accepts(decoded, block.size(), simdrv::RequestOutputSize(request));
      if (rule == nullptr) {
        rejected.push_back(decoded);
      } else {
        // The answer starts as a copy of the request, so the header and the data bytes the rule
        // does not write come back as they were sent.
        answer.assign(block.begin(), block.begin() + kBlockSize);
        rule->answer(state, answer.data() + kHeaderSize);
      }
    }
    if (answer.empty()) {
      simdrv::CompleteRequest(request, ERROR_INVALID_PARAMETER, 0);
      return;
    }
    simdrv::WriteAnswer(request, answer);
    simdrv::CompleteRequest(request, ERROR_SUCCESS, (DWORD)kBlockSize);
  }
};

// Guards the map alone. It is released before a receiver's lock is taken or a driver is created or
// destroyed, so the two locks are never nested.
std::mutex g_lock;
std::map<simpnp::InterfaceId, std::shared_ptr<Receiver>> g_receivers;

// The returned pointer keeps the Receiver alive for the caller even if DetachAll empties the map
// meanwhile.
std::shared_ptr<Receiver> Find(simpnp::InterfaceId id) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto it = g_receivers.find(id);
  return it == g_receivers.end() ? nullptr : it->second;
}

constexpr std::array<BYTE, 16> kDefaultKey = {'Q', 'K', 'S', 'T', 'R', '-', 'T', 'E',
                                              'S', 'T', '-', 'K', 'E', 'Y', '-', '1'};

}  // namespace

// Returns nullptr for an interface without a path. Attaching again to the same interface replaces
// its receiver and destroys the earlier driver, so pointers to that one must not be kept.
simdrv::Driver* Attach(simpnp::InterfaceId id, USHORT vendorId, USHORT productId) {
  std::string path = simpnp::InterfacePath(id);
  if (path.empty()) return nullptr;
  auto receiver = std::make_shared<Receiver>();
  receiver->id = id;
  receiver->state.vendorId = vendorId;
  receiver->state.productId = productId;
  receiver->state.cryptoKey = kDefaultKey;
  receiver->driver = simdrv::CreateDriver("receiver " + path);
  simdrv::AddPath(receiver->driver, path + kDriverSuffix);
  // The handlers hold weak pointers, so they do not keep a replaced or detached receiver alive.
  // When it is gone they complete the request themselves; otherwise its sender would be left
  // waiting.
  std::weak_ptr<Receiver> weak = receiver;
  simdrv::SetHandlers(
      receiver->driver,
      [weak](const simdrv::Request& request) {
        if (auto self = weak.lock()) {
          self->Handle(request);
        } else {
          simdrv::CompleteRequest(request, ERROR_DEVICE_NOT_CONNECTED, 0);
        }
      },
      [weak](const simdrv::Request& request) {
        if (auto self = weak.lock()) {
          self->Cancelled(request);
        } else {
          simdrv::CompleteRequest(request, ERROR_OPERATION_ABORTED, 0);
        }
      });
  // An absent interface starts with its driver removed, until InterfacePresenceChanged puts it
  // back.
  if (!simpnp::InterfacePresent(id)) simdrv::SurpriseRemove(receiver->driver);
  std::shared_ptr<Receiver> replaced;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // For a new id the lookup creates an empty entry, so replaced is null and nothing is destroyed
    // below.
    replaced = g_receivers[id];
    g_receivers[id] = receiver;
  }
  if (replaced) simdrv::DestroyDriver(replaced->driver);
  return receiver->driver;
}

simdrv::Driver* DriverOf(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  return receiver ? receiver->driver : nullptr;
}

// The map is emptied under the lock and the drivers are destroyed after it, so a Find during the
// destruction sees no receiver instead of blocking.
void DetachAll() {
  std::map<simpnp::InterfaceId, std::shared_ptr<Receiver>> taken;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    taken.swap(g_receivers);
  }
  for (auto& [id, receiver] : taken) simdrv::DestroyDriver(receiver->driver);
}

// A copy taken under the lock; an unknown id gives a default state, which looks like a receiver
// with nothing paired.
ReceiverState State(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return {};
  std::lock_guard<std::mutex> guard(receiver->lock);
  return receiver->state;
}

// Replaces everything, the ids and the key included, and sends no status record. Use SetStatuses
// when the module is to hear of the change.
void SetState(simpnp::InterfaceId id, const ReceiverState& state) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    receiver->state = state;
  }
}

void Pair(simpnp::InterfaceId id, USHORT subDeviceId, BYTE deviceIndex) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    ReceiverState& state = receiver->state;
    // Compared before the assignment: pairing the same keyboard again changes nothing and sends no
    // record.
    bool changed = state.deviceIndex != deviceIndex || state.subDeviceId != subDeviceId;
    state.deviceIndex = deviceIndex;
    state.subDeviceId = subDeviceId;
    if (!changed) return;
    // Both records carry the state after the change. Pairing a new keyboard sends DeviceLocked 0
    // and then 1; unpairing stops after the 0, because its sub-device id is 0.
    state.deviceLocked = 0;
    receiver->DeliverLocked(receiver->RecordLocked(false));
    if (subDeviceId == 0) return;
    state.deviceLocked = 1;
    receiver->DeliverLocked(receiver->RecordLocked(false));
  }
}

void Unpair(simpnp::InterfaceId id) { Pair(id, 0, 0); }

std::vector<ReceiverRequest> Requests(simpnp::InterfaceId id) {
  std::vector<ReceiverRequest> requests;
  if (std::shared_ptr<Receiver> receiver = Find(id))
    for (const simdrv::RequestRecord& record : simdrv::History(receiver->driver))
      requests.push_back(Decode(record.threadId, record.code, record.input));
  return requests;
}

std::vector<ReceiverRequest> Rejected(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return {};
  std::lock_guard<std::mutex> guard(receiver->lock);
  return receiver->rejected;
}

// A receiver keeps its state and pairing through removal and return; only its reads and waiting
// records are lost.
void InterfacePresenceChanged(simpnp::InterfaceId id, bool present) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return;
  if (present) {
    simdrv::Reinsert(receiver->driver);
  } else {
    // The waiting records go first, so that none is handed to a read the removal aborts.
    receiver->Removed();
    simdrv::SurpriseRemove(receiver->driver);
  }
}

void SetStatus(simpnp::InterfaceId id, Status field, BYTE value) { SetStatuses(id, {{field, value}}); }

// One record goes out however many fields are given, even if no value differs from before. For
// UndefinedKey the value is ignored: naming the field is the press.
void SetStatuses(simpnp::InterfaceId id, const std::vector<std::pair<Status, BYTE>>& fields) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    bool undefinedKey = false;
    for (const auto& [field, value] : fields) {
      if (BYTE* at = StatusField(receiver->state, field))
        *at = value;
      else
        undefinedKey = true;
    }
    receiver->DeliverLocked(receiver->RecordLocked(undefinedKey));
  }
}

// Nothing is stored, so the next record shows the key as not reported again.
void PressUndefinedKey(simpnp::InterfaceId id) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    receiver->DeliverLocked(receiver->RecordLocked(true));
  }
}

// Applies from the next record built; those already waiting keep their bytes.
void SetReported(simpnp::InterfaceId id, Status field, bool reported) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    receiver->reported[(size_t)field] = reported;
  }
}

// The record is sent without regard to SetReported and leaves the state unchanged. Its bytes 0 to
// 5 are ignored, as Complete skips them.
void SendRecord(simpnp::InterfaceId id, const StatusRecord& record) {
  if (std::shared_ptr<Receiver> receiver = Find(id)) {
    std::lock_guard<std::mutex> guard(receiver->lock);
    receiver->DeliverLocked(record);
  }
}

// An unknown id gives a record of zeros, not of kNotReported.
StatusRecord CurrentRecord(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return {};
  std::lock_guard<std::mutex> guard(receiver->lock);
  return receiver->RecordLocked(false);
}

size_t WaitingRecords(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return 0;
  std::lock_guard<std::mutex> guard(receiver->lock);
  return receiver->waiting.size();
}

// An empty waiting list is not enough: the reader may still be working on the last record. Its
// next pending read shows that it came back for more.
bool WaitStatusTaken(simpnp::InterfaceId id, DWORD limitMs) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return false;
  std::unique_lock<std::mutex> guard(receiver->lock);
  return receiver->readArrived.wait_for(guard, std::chrono::milliseconds(limitMs), [&] {
    if (!receiver->waiting.empty()) return false;
    for (const simdrv::Request& read : receiver->reads)
      if (simdrv::RequestPending(read)) return true;
    return false;
  });
}

size_t PendingStatusReads(simpnp::InterfaceId id) {
  std::shared_ptr<Receiver> receiver = Find(id);
  if (!receiver) return 0;
  std::lock_guard<std::mutex> guard(receiver->lock);
  size_t count = 0;
  // Counted one by one, because requests that have ended stay in the list until the next delivery.
  for (const simdrv::Request& read : receiver->reads) count += simdrv::RequestPending(read) ? 1 : 0;
  return count;
}

}  // namespace simrcv
