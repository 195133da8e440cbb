// The simulated i8042 keyboard filter driver: registration of the module's event,
// one record per read, command bytes for the keyboard, and the time stamp.
#include <chrono>
#include <cstring>

#include "SimPs2Port.h"
#include "kwin32/windows.h"

namespace simps2 {

namespace {

// Answers the driver's control codes from the one shared Port and gives tests their control and
// observation calls. HandleRequest fetches a request's input and passes it to a handler, which
// checks and changes the Port under its lock and completes the request through Finish. Records
// enter through QueueRecord and leave one per read through OnRead; both set the registered event
// while records wait, which keeps the reader going until the queue is empty. Signal and
// QueueRecord take the lock themselves, so they are called after it is released. The handlers
// notify port.changed so that the Wait functions check their condition again.
std::vector<BYTE> Bytes8(ULONGLONG value) {
  std::vector<BYTE> bytes(sizeof(value));
  memcpy(bytes.data(), &value, sizeof(value));
  return bytes;
}

// Copies the leading bytes only, so a longer input passes; a shorter one leaves `out` untouched.
bool ReadValue(const std::vector<BYTE>& input, void* out, size_t size) {
  if (input.size() < size) return false;
  memcpy(out, input.data(), size);
  return true;
}

// An error completes with 0 bytes and drops any answer. The answer is written before completion,
// because the requester may look at its buffer as soon as the request is complete.
void Finish(const simdrv::Request& request, DWORD error, const std::vector<BYTE>& answer = {}) {
  if (error == ERROR_SUCCESS && !answer.empty()) simdrv::WriteAnswer(request, answer);
  simdrv::CompleteRequest(request, error, error == ERROR_SUCCESS ? (DWORD)answer.size() : 0);
}

void OnRegister(const simdrv::Request& request, const std::vector<BYTE>& input) {
  Port& port = ThePort();
  ULONGLONG handle = 0;
  ULONGLONG value = 0;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    // The refusal switch decides the error even when the input is bad as well.
    if (port.switches.refuseRegistration || !ReadValue(input, &handle, sizeof(handle)) || handle == 0) {
      Finish(request, port.switches.refuseRegistration ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
      return;
    }
    // A second registration is not refused: it replaces the event and the value of the first.
    port.registered = true;
    port.event = (HANDLE)(ULONG_PTR)handle;
    // With handle 0x58 and registrationValue 0x1234, the driver sets event 0x58, but reads and the
    // unregistration must name 0x1234.
    port.value = port.switches.registrationValue != 0 ? port.switches.registrationValue : handle;
    value = port.value;
  }
  port.changed.notify_all();
  Finish(request, ERROR_SUCCESS, Bytes8(value));
}

void OnUnregister(const simdrv::Request& request, const std::vector<BYTE>& input) {
  Port& port = ThePort();
  ULONGLONG value = 0;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    // port.value outlives the registration, so `registered` must be tested too: otherwise a second
    // unregistration with the same value would match.
    if (!port.registered || !ReadValue(input, &value, sizeof(value)) || value != port.value) {
      Finish(request, ERROR_INVALID_PARAMETER);
      return;
    }
    port.registered = false;
    port.event = nullptr;
  }
  port.changed.notify_all();
  Finish(request, ERROR_SUCCESS, Bytes8(value));
}

void OnRead(const simdrv::Request& request, const std::vector<BYTE>& input) {
  Port& port = ThePort();
  tHlprEvent record;
  HANDLE again = nullptr;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    ULONGLONG value = 0;
    // These checks come before failReads, so a malformed or unregistered read does not use up a
    // requested failure. The input must be a whole record long although only its first eight bytes
    // are used.
    if (input.size() < sizeof(tHlprEvent) || simdrv::RequestOutputSize(request) < sizeof(tHlprEvent) ||
        !ReadValue(input, &value, sizeof(value)) || !port.registered || value != port.value) {
      Finish(request, ERROR_INVALID_PARAMETER);
      return;
    }
    // Fails before the queue is looked at: a waiting record stays at the front for the next read,
    // and a read of an empty queue uses up a failure too.
    if (port.switches.failReads > 0) {
      --port.switches.failReads;
      Finish(request, ERROR_GEN_FAILURE);
      return;
    }
    if (port.records.empty()) {
      Finish(request, ERROR_NO_MORE_ITEMS);
      return;
    }
    record = port.records.front();
    port.records.pop_front();
    record.hEvent = value;
    ++port.recordsRead;
    // The event is auto-reset and the module reads one record per signal.
    if (!port.records.empty() && !port.signalsHeld) again = port.event;
  }
  port.changed.notify_all();
  std::vector<BYTE> answer(sizeof(record));
  memcpy(answer.data(), &record, sizeof(record));
  Finish(request, ERROR_SUCCESS, answer);
  // Uses the handle copied under the lock. With three records queued and signals not held, the
  // first and second reads set the event again and the third does not.
  if (again != nullptr) Signal(again);
}

void OnByte(const simdrv::Request& request, const std::vector<BYTE>& input) {
  Port& port = ThePort();
  ULONG value = 0;
  bool accepted = false;
  // Filled under the lock but queued after it, because QueueRecord locks the same non-recursive
  // mutex.
  std::vector<tHlprEvent> answer;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    if (!ReadValue(input, &value, sizeof(value))) {
      Finish(request, ERROR_INVALID_PARAMETER);
      return;
    }
    // The place is one more than the bytes held so far: in 0x7C, 0x00, 0x0D the code 0x0D has
    // place 3. Places start at 1, so a refuseByte of 0 refuses nothing.
    int place = (int)port.sequence.size() + 1;
    accepted = port.switches.refuseByte != place;
    if (!accepted) {
      // The keyboard never saw the byte: the command it belonged to is void.
      port.switches.refuseByte = 0;
      port.sequence.clear();
    }
    port.bytes.push_back({value, simdrv::RequestThread(request), accepted});
    if (accepted) {
      const ULONG expected[2] = {PS2_COMMAND_PREFIX_1, PS2_COMMAND_PREFIX_2};
      // For 0x7C, 0x7C, 0x00, 0x0D the second byte counts as one error but begins a new command,
      // which 0x0D then completes. The third place is not checked: any value there is taken as a
      // code.
      if (place <= 2 && value != expected[place - 1]) {
        // Out of order: the keyboard starts over, with this byte if it can begin a command.
        ++port.sequenceErrors;
        port.sequence.clear();
        if (value == PS2_COMMAND_PREFIX_1) port.sequence.push_back(value);
      } else if (place <= 2) {
        port.sequence.push_back(value);
      } else {
        port.sequence.clear();
        port.commands.push_back(value);
        answer = OnCommandLocked(port, value);
      }
    }
  }
  port.changed.notify_all();
  // In before the request completes, so before the sender starts waiting for it.
  for (const tHlprEvent& record : answer) QueueRecord(record);
  // A byte out of order still succeeds; only a refused one fails the request.
  Finish(request, accepted ? ERROR_SUCCESS : ERROR_IO_DEVICE);
}

void OnTimeStamp(const simdrv::Request& request) {
  Port& port = ThePort();
  ULONGLONG stamp = 0;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    if (port.switches.failTimeStamp || simdrv::RequestOutputSize(request) < sizeof(stamp)) {
      Finish(request, port.switches.failTimeStamp ? ERROR_GEN_FAILURE : ERROR_INVALID_PARAMETER);
      return;
    }
    stamp = port.timeStamp;
  }
  Finish(request, ERROR_SUCCESS, Bytes8(stamp));
}

// The condition runs with port.lock held, so it must not call a function that locks it. It is
// tested before the first wait, so one already met returns at once, even with a limit of 0.
template <class P>
bool WaitUntil(DWORD limitMs, P done) {
  Port& port = ThePort();
  std::unique_lock<std::mutex> guard(port.lock);
  return port.changed.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return done(port); });
}

}  // namespace

// Never deleted, so the mutex stays valid for threads still running while the process ends.
Port& ThePort() {
  static Port* port = new Port;
  return *port;
}

// The deduced return type is a value, so the copy is made under the lock and the caller gets a
// snapshot.
template <class F>
static auto Locked(F read) {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  return read(ThePort());
}

void Signal(HANDLE event) {
  if (SetEvent(event)) return;
  std::lock_guard<std::mutex> guard(ThePort().lock);
  ++ThePort().signalFailures;
}

void QueueRecord(const tHlprEvent& record) {
  Port& port = ThePort();
  HANDLE toSignal = nullptr;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    // Without a driver the record is dropped, so a late answer does not wait for the next Install.
    if (port.driver == nullptr) return;
    port.records.push_back(record);
    // Before a registration the record waits without a signal.
    if (port.registered && !port.signalsHeld) toSignal = port.event;
  }
  port.changed.notify_all();
  if (toSignal != nullptr) Signal(toSignal);
}

// Every path completes the request through Finish, unknown codes included.
void HandleRequest(const simdrv::Request& request) {
  std::vector<BYTE> input = simdrv::RequestInput(request);
  switch (simdrv::RequestCode(request)) {
    case IOCTL_PS2_REGISTER_EVENT:
      OnRegister(request, input);
      break;
    case IOCTL_PS2_UNREGISTER_EVENT:
      OnUnregister(request, input);
      break;
    case IOCTL_PS2_READ_EVENT:
      OnRead(request, input);
      break;
    case IOCTL_PS2_SEND_BYTE:
      OnByte(request, input);
      break;
    case IOCTL_PS2_TIME_STAMP:
      OnTimeStamp(request);
      break;
    default:
      Finish(request, ERROR_INVALID_FUNCTION);
      break;
  }
}

void Install() {
  Port& port = ThePort();
  std::lock_guard<std::mutex> guard(port.lock);
  if (port.driver != nullptr) return;
  port.driver = simdrv::CreateDriver("i8042 keyboard filter");
  simdrv::AddPath(port.driver, PS2_DRIVER_PATH);
  simdrv::SetHandlers(port.driver, HandleRequest);
}

void Uninstall() {
  Port& port = ThePort();
  simdrv::Driver* driver = nullptr;
  {
    // The driver is taken out under the lock and destroyed outside it, since its handlers need the
    // same lock. Keyboard, switches and observations stay until Reset.
    std::lock_guard<std::mutex> guard(port.lock);
    driver = port.driver;
    port.driver = nullptr;
    port.registered = false;
    port.event = nullptr;
    port.records.clear();
  }
  if (driver != nullptr) simdrv::DestroyDriver(driver);
  port.changed.notify_all();
}

bool Installed() {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  return ThePort().driver != nullptr;
}

simdrv::Driver* FilterDriver() {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  return ThePort().driver;
}

void Reset() {
  Uninstall();
  Port& port = ThePort();
  std::lock_guard<std::mutex> guard(port.lock);
  // Counts on instead of returning to 0, which could match the number of an answer scheduled
  // earlier.
  unsigned generation = port.keyboardGeneration + 1;
  port.keyboard = KeyboardState{};
  port.switches = Switches{};
  port.timeStamp = 0;
  port.cryptoKey.clear();
  port.value = 0;
  port.sequence.clear();
  port.bytes.clear();
  port.commands.clear();
  port.sequenceErrors = 0;
  port.recordsRead = 0;
  port.signalFailures = 0;
  port.keyboardGeneration = generation;
  port.signalsHeld = false;
}

void HoldSignals(bool hold) {
  Port& port = ThePort();
  HANDLE toSignal = nullptr;
  {
    std::lock_guard<std::mutex> guard(port.lock);
    port.signalsHeld = hold;
    // One signal is enough for several waiting records, since OnRead sets the event again while
    // some remain.
    if (!hold && port.registered && !port.records.empty()) toSignal = port.event;
  }
  if (toSignal != nullptr) Signal(toSignal);
}

void SetSwitches(const Switches& switches) {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  ThePort().switches = switches;
}

// The counters in the copy are what is left: failReads set to 2 reads 1 after one failed read.
Switches GetSwitches() {
  return Locked([](Port& port) { return port.switches; });
}

void SetTimeStamp(ULONGLONG stamp) {
  std::lock_guard<std::mutex> guard(ThePort().lock);
  ThePort().timeStamp = stamp;
}

std::vector<ByteRecord> Bytes() {
  return Locked([](Port& port) { return port.bytes; });
}

std::vector<ULONG> Commands() {
  return Locked([](Port& port) { return port.commands; });
}

size_t SequenceErrors() {
  return Locked([](Port& port) { return port.sequenceErrors; });
}

bool Registered() {
  return Locked([](Port& port) { return port.registered; });
}

size_t QueuedRecords() {
  return Locked([](Port& port) { return port.records.size(); });
}

size_t RecordsRead() {
  return Locked([](Port& port) { return port.recordsRead; });
}

size_t SignalFailures() {
  return Locked([](Port& port) { return port.signalFailures; });
}

// Gives 0 after Uninstall, whatever was opened before.
size_t OpenCount() {
  simdrv::Driver* driver = nullptr;
  {
    std::lock_guard<std::mutex> guard(ThePort().lock);
    driver = ThePort().driver;
  }
  return driver != nullptr ? simdrv::Opens(driver).size() : 0;
}

// The count is the total since the last Reset, not new commands: after two, wait for 3 to see the
// next. It is reached before the command's answer is queued.
bool WaitCommands(size_t count, DWORD limitMs) {
  return WaitUntil(limitMs, [&](Port& port) { return port.commands.size() >= count; });
}

bool WaitRegistered(bool registered, DWORD limitMs) {
  return WaitUntil(limitMs, [&](Port& port) { return port.registered == registered; });
}

// Also a total. It rises before the read completes, so the module may not have the record yet when
// this returns.
bool WaitRecordsRead(size_t count, DWORD limitMs) {
  return WaitUntil(limitMs, [&](Port& port) { return port.recordsRead >= count; });
}

}  // namespace simps2
