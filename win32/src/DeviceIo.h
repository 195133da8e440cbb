// Inside the Win32 layer: device handles and driver requests. A device handle
// (Kind::Device) leads to a backend, the driver that serves the path it was opened
// with; every DeviceIoControl becomes one IoRequest that the backend completes at
// once, later or never.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "EventObject.h"
#include "Objects.h"
#include "kwin32/extension.h"

namespace kw {

using kwin32::DeviceBackend;

// Status of a request that is still pending, as kept in OVERLAPPED.Internal.
constexpr ULONG_PTR kIoStatusPending = 0x103;

struct ThreadRequests;

// What a request holds apart from its lock (a request is reused: see RequestPool).
struct IoRequestState {
  DWORD code = 0;
  DWORD threadId = 0;  // the issuing thread: CancelIo and thread rundown look at it
  // The driver works on this copy of the input; the layer copies the answer back
  // into the caller's buffer when the request completes successfully.
  std::vector<BYTE> system;
  BYTE* callerOut = nullptr;
  DWORD callerOutSize = 0;
  LPOVERLAPPED overlapped = nullptr;
  // The OVERLAPPED's event, taken when the request is issued, as the system takes
  // it: the completion sets that event even when its handle is closed meanwhile.
  std::shared_ptr<EventBase> event;
  std::weak_ptr<DeviceFile> file;
  std::shared_ptr<DeviceBackend> backend;  // the driver open that serves it
  std::shared_ptr<ThreadRequests> issuer;  // the issuing thread's pending requests

  // Under the request's lock (after its file's, where both are taken); the
  // buffer's bytes too.
  bool completed = false;
  bool cancelRequested = false;
  DWORD error = 0;  // what DeviceIoControl reports
  DWORD bytes = 0;
  DWORD completedBy = 0;  // the thread that completed it: the issuer's own only inside the driver's dispatch
  // Under the issuer's lock: still in its list (a synchronous call waits for that).
  bool listed = false;
};

struct IoRequest : IoRequestState {
  LayerLock lock;
};

// The requests of one thread not yet completed, so that the thread's end can
// cancel and wait for them; completing one tells `changed`.
struct ThreadRequests {
  LayerLock lock;
  std::condition_variable_any changed;
  std::vector<std::shared_ptr<IoRequest>> pending;  // under lock
  // Under lock: threads waiting on `changed`. A completion tells it only then: a
  // thread's reads complete one by one while nobody waits.
  int waiting = 0;
};

// One open of a device path.
struct DeviceFile : Object, std::enable_shared_from_this<DeviceFile> {
  DeviceFile(std::shared_ptr<DeviceBackend> b, bool isOverlapped)
      : Object(Kind::Device), backend(std::move(b)), overlapped(isOverlapped) {}
  const std::shared_ptr<DeviceBackend> backend;
  const bool overlapped;

  // Under lock.
  bool signalled = true;       // set when a request completes, reset when one starts
  bool synchronousBusy = false;  // a synchronous handle runs one request at a time
  std::vector<std::shared_ptr<IoRequest>> pending;
  std::condition_variable_any idle;  // with lock: a synchronous request has ended

  bool Waitable() const override { return true; }
  bool IsSignalledLocked(DWORD) const override { return signalled; }
  void OnLastHandleClosed() override;
};

// A new handle for an open of `backend`.
HANDLE CreateDeviceHandle(std::shared_ptr<DeviceBackend> backend, bool overlapped);

// Completes a request: copies the answer into the caller's buffer (on success),
// sets the OVERLAPPED status and the event. False when it was completed already.
bool CompleteIoRequest(const std::shared_ptr<IoRequest>& request, DWORD error, DWORD bytes);
// The same with a driver's NTSTATUS, which OVERLAPPED.Internal then holds.
bool CompleteIoRequestStatus(const std::shared_ptr<IoRequest>& request, NTSTATUS status, DWORD bytes);

// Writes into the driver's copy of a pending request. False (nothing written) once
// the request is completed.
bool WriteIoRequest(const std::shared_ptr<IoRequest>& request, DWORD offset, const void* data, DWORD size);

// The pending requests of an open (for a backend that cancels them all).
std::vector<std::shared_ptr<IoRequest>> PendingRequests(const std::shared_ptr<DeviceFile>& file);

// Marks a request cancelled; true when it was pending and not cancelled before.
bool MarkCancelRequested(const std::shared_ptr<IoRequest>& request);

}  // namespace kw
