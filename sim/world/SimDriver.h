// Simulated kernel drivers, reached by device path through CreateFileA and
// DeviceIoControl of the Win32 layer. A test (or a simulated device of the world)
// makes a driver, gives it the paths it serves, and decides per request what the
// driver does: answer at once, later, never, fail, or misbehave on a cancel.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kwin32/testing.h"
#include "kwin32/types.h"

namespace kw {
struct IoRequest;
}

namespace simdrv {

struct Driver;

// One request as the driver sees it. Copies refer to the same request.
struct Request {
  std::shared_ptr<kw::IoRequest> io;
};

KWIN32_TESTAPI DWORD RequestCode(const Request& request);
// The request's buffer as the driver sees it: the input, until an answer is written
// into it (the same buffer carries input and answer).
KWIN32_TESTAPI std::vector<BYTE> RequestInput(const Request& request);
KWIN32_TESTAPI DWORD RequestInputSize(const Request& request);
KWIN32_TESTAPI DWORD RequestOutputSize(const Request& request);
KWIN32_TESTAPI DWORD RequestThread(const Request& request);
KWIN32_TESTAPI bool RequestCancelled(const Request& request);
// True while the driver holds the request: not yet completed by it, by a cancel or
// by a removal.
KWIN32_TESTAPI bool RequestPending(const Request& request);
// Writes into the request's buffer. Refused once the request is completed: the
// attempt is counted by the driver's guard and nothing is written.
KWIN32_TESTAPI bool WriteAnswer(const Request& request, const std::vector<BYTE>& data, DWORD offset = 0);
KWIN32_TESTAPI bool WriteAnswerBytes(const Request& request, const void* data, DWORD size, DWORD offset = 0);
// Completes the request with a Win32 error (0 = success) and a byte count. A second
// completion, or one after a cancel has completed it, is refused and counted.
KWIN32_TESTAPI bool CompleteRequest(const Request& request, DWORD error, DWORD bytes);
// The same with an NTSTATUS, as a real driver completes it: OVERLAPPED.Internal
// holds the status, DeviceIoControl reports the Win32 error it stands for, and a
// warning status (STATUS_BUFFER_OVERFLOW) still delivers the answer.
KWIN32_TESTAPI bool CompleteRequestStatus(const Request& request, NTSTATUS status, DWORD bytes);

// What the driver does with one request.
enum class Action {
  Complete,         // at once: writes `answer`, completes with `error`
  CompleteAfter,    // pends, then after `delayMs` writes `answer` and completes with `error`
  PendUntilCancel,  // pends; a cancel completes it with ERROR_OPERATION_ABORTED
  IgnoreCancel,     // pends; a cancel is ignored for `delayMs`, then `answer` is written and it
                    // completes with `error` (a driver that cannot cancel and finishes late)
  Hold,             // pends until the test completes it (cancels are ignored)
  Fail,             // at once with `error` (e.g. ERROR_DEVICE_NOT_CONNECTED)
};

struct Script {
  Action action = Action::Complete;
  DWORD delayMs = 0;           // in the module's milliseconds: scaled like every wait of the layer
  DWORD error = ERROR_SUCCESS;
  std::vector<BYTE> answer;    // empty: the buffer is left as it came
  // Byte count of a successful completion; -1: the answer's size (the whole buffer if no answer).
  long long bytes = -1;
  // Only for requests of this control code (0: any).
  DWORD code = 0;
};

// Decides requests no script claims. The request is the handler's: it completes it
// now or keeps it and completes it later from any thread.
using RequestHandler = std::function<void(const Request&)>;
// Called when a kept request is cancelled; without one the request completes with
// ERROR_OPERATION_ABORTED at once.
using CancelHandler = std::function<void(const Request&)>;

// One request in the driver's history.
struct RequestRecord {
  DWORD code;
  std::vector<BYTE> input;
  DWORD outputSize;
  DWORD threadId;
};

struct OpenRecord {
  std::string path;
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
};

// Drivers live until DestroyDriver; destroying one removes it like a surprise removal.
KWIN32_TESTAPI Driver* CreateDriver(const std::string& name);
KWIN32_TESTAPI void DestroyDriver(Driver* driver);
// Paths compare without regard to case ("\\\\.\\Q8042KBD", "\\\\?\\hid#...").
KWIN32_TESTAPI void AddPath(Driver* driver, const std::string& path);
KWIN32_TESTAPI void SetHandlers(Driver* driver, RequestHandler onRequest, CancelHandler onCancel = nullptr);
// Scripts are used in order, one per request (first one whose code matches).
KWIN32_TESTAPI void PushScript(Driver* driver, const Script& script);
// The script for requests when no script is queued and no handler is set
// (initially: complete at once, buffer unchanged).
KWIN32_TESTAPI void SetDefaultScript(Driver* driver, const Script& script);

// Every request held by a Hold script goes on as if it had just come: to the
// driver's handler, or else its default script. Returns how many there were.
KWIN32_TESTAPI size_t ReleaseHeld(Driver* driver);

// Surprise removal: every pending request completes with ERROR_OPERATION_ABORTED;
// later opens fail with ERROR_FILE_NOT_FOUND and later requests on open handles
// with ERROR_DEVICE_NOT_CONNECTED.
KWIN32_TESTAPI void SurpriseRemove(Driver* driver);
// The device is back: opens work again (handles from before stay dead).
KWIN32_TESTAPI void Reinsert(Driver* driver);

// Observations. A driver keeps the last kHistoryKept requests and opens, oldest
// first, so that a long run does not pile them up; the counts are of all of them.
// A test that needs every one asks for it before the requests are made.
constexpr size_t kHistoryKept = 256;
KWIN32_TESTAPI std::vector<RequestRecord> History(Driver* driver);
// How many requests the driver has received, and those after the first `count`
// that it still keeps: a reader that remembers how far it has read copies only
// what is new.
KWIN32_TESTAPI size_t HistoryCount(Driver* driver);
KWIN32_TESTAPI std::vector<RequestRecord> HistorySince(Driver* driver, size_t count);
KWIN32_TESTAPI std::vector<OpenRecord> Opens(Driver* driver);
KWIN32_TESTAPI size_t OpenCount(Driver* driver);
KWIN32_TESTAPI void KeepWholeHistory(Driver* driver);
KWIN32_TESTAPI std::vector<Request> Pending(Driver* driver);
KWIN32_TESTAPI size_t PendingCount(Driver* driver);
// The device path a handle was opened on ("" for a handle no open of a driver gave).
// The layer never gives a handle value twice, so the answer stays right after the
// handle is closed: timelines name handles by it afterwards.
KWIN32_TESTAPI std::string PathOfHandle(HANDLE handle);
// Forgets the paths of every handle so far (a runner's world ends).
KWIN32_TESTAPI void ForgetHandlePaths();
// Attempts to write or complete a request that was already completed or cancelled.
KWIN32_TESTAPI size_t GuardViolations(Driver* driver);
// Waits (real time, generous limits are the caller's) until at least `count` requests
// are pending, or until none is; false on time-out.
KWIN32_TESTAPI bool WaitPending(Driver* driver, size_t count, DWORD limitMs);
KWIN32_TESTAPI bool WaitIdle(Driver* driver, DWORD limitMs);

}  // namespace simdrv
