// Driver requests on device handles: DeviceIoControl with and without OVERLAPPED,
// GetOverlappedResult, CancelIo, and the cancel-and-wait of a thread's requests
// when the thread ends.
#include "DeviceIo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "NtStatus.h"
#include "RequestPool.h"
#include "kwin32/windows.h"

namespace kw {

namespace {

// The calling thread's pending requests. A plain pointer, so that it outlives every
// other thread-local state of the thread: its end runs the rundown below.
thread_local std::shared_ptr<ThreadRequests>* t_requests = nullptr;

const std::shared_ptr<ThreadRequests>& RequestsOfThisThread() {
  if (t_requests == nullptr) t_requests = new std::shared_ptr<ThreadRequests>(std::make_shared<ThreadRequests>());
  return *t_requests;
}

void EraseRequest(std::vector<std::shared_ptr<IoRequest>>& list, const std::shared_ptr<IoRequest>& request) {
  list.erase(std::remove(list.begin(), list.end(), request), list.end());
}

ULONG_PTR LoadStatus(LPOVERLAPPED overlapped) {
  return std::atomic_ref<ULONG_PTR>(overlapped->Internal).load(std::memory_order_acquire);
}

void StoreStatus(LPOVERLAPPED overlapped, ULONG_PTR status) {
  std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
}

// A thread that ends takes no request with it: its requests are cancelled and
// waited for, so no driver writes into the stack of a thread that is gone. Runs on
// the ending thread.
void RunDownThread(DWORD threadId) {
  std::shared_ptr<ThreadRequests>* holder = t_requests;
  t_requests = nullptr;
  if (holder == nullptr) return;
  const std::shared_ptr<ThreadRequests> requests = std::move(*holder);
  delete holder;
  std::vector<std::shared_ptr<IoRequest>> mine;
  {
    std::lock_guard lock(requests->lock);
    mine = requests->pending;
  }
  if (mine.empty()) return;
  for (const auto& request : mine)
    if (MarkCancelRequested(request)) request->backend->CancelRequest(request);
  // A driver that never completes a cancelled request would hold the thread for
  // good; after a long real-time limit the thread is let go and this is reported.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::unique_lock lock(requests->lock);
  ++requests->waiting;
  bool done = requests->changed.wait_until(lock, limit, [&] { return requests->pending.empty(); });
  --requests->waiting;
  if (!done) fprintf(stderr, "kwin32: thread %u ended with driver requests still pending\n", (unsigned)threadId);
}

void InstallRundown() {
  // A guarded static, not std::call_once: once installed, a request pays one load.
  static const bool installed = (AddThreadExitHook(&RunDownThread), true);
  (void)installed;
}

}  // namespace

void DeviceFile::OnLastHandleClosed() {
  if (auto self = weak_from_this().lock()) backend->OpenClosed(self);
}

HANDLE CreateDeviceHandle(std::shared_ptr<DeviceBackend> backend, bool overlapped) {
  return InsertObject(std::make_shared<DeviceFile>(std::move(backend), overlapped));
}

bool MarkCancelRequested(const std::shared_ptr<IoRequest>& request) {
  std::lock_guard lock(request->lock);
  if (request->completed || request->cancelRequested) return false;
  request->cancelRequested = true;
  return true;
}

bool WriteIoRequest(const std::shared_ptr<IoRequest>& request, DWORD offset, const void* data, DWORD size) {
  std::lock_guard lock(request->lock);
  if (request->completed) return false;
  if (offset > request->system.size()) return true;
  DWORD room = (DWORD)request->system.size() - offset;
  memcpy(request->system.data() + offset, data, std::min(room, size));
  return true;
}

namespace {

// The one way a request ends: `error` is what DeviceIoControl reports, `status`
// what OVERLAPPED.Internal holds, and the answer reaches the caller's buffer only
// when `copyAnswer`.
bool FinishRequest(const std::shared_ptr<IoRequest>& request, DWORD error, ULONG_PTR status, bool copyAnswer,
                   DWORD bytes) {
  std::shared_ptr<DeviceFile> file = request->file.lock();
  const DWORD completingThread = GetCurrentThreadId();
  {
    PendingWakes wakes;
    // The file's lock before the request's, as every holder of both takes them.
    std::unique_lock<LayerLock> fileLock;
    if (file) fileLock = std::unique_lock<LayerLock>(file->lock);
    std::lock_guard lock(request->lock);
    if (request->completed) return false;
    request->completed = true;
    request->completedBy = completingThread;
    request->error = error;
    request->bytes = std::min<DWORD>({bytes, (DWORD)request->system.size(), request->callerOutSize});
    if (!copyAnswer) request->bytes = 0;
    if (request->bytes > 0 && request->callerOut != nullptr)
      memcpy(request->callerOut, request->system.data(), request->bytes);
    if (request->overlapped != nullptr) {
      request->overlapped->InternalHigh = request->bytes;
      StoreStatus(request->overlapped, status);
    }
    if (file) {
      file->signalled = true;
      EraseRequest(file->pending, request);
      WakeWaitersOfLocked(file.get(), &wakes);
    }
  }
  // Written before the driver had the request, and kept until its last reference.
  if (request->event) request->event->SetSignalled(true);
  if (request->issuer) {
    ThreadRequests& issuer = *request->issuer;
    bool waited = false;
    {
      std::lock_guard lock(issuer.lock);
      EraseRequest(issuer.pending, request);
      request->listed = false;
      waited = issuer.waiting > 0;
    }
    if (waited) issuer.changed.notify_all();
  }
  return true;
}

}  // namespace

bool CompleteIoRequest(const std::shared_ptr<IoRequest>& request, DWORD error, DWORD bytes) {
  // OVERLAPPED.Internal holds a status, as on Windows, whatever the driver gave.
  return FinishRequest(request, error, static_cast<ULONG>(StatusOfWin32Error(error)), error == ERROR_SUCCESS, bytes);
}

bool CompleteIoRequestStatus(const std::shared_ptr<IoRequest>& request, NTSTATUS status, DWORD bytes) {
  // Warnings still transfer their data; errors transfer none.
  bool copyAnswer = (static_cast<ULONG>(status) >> 30) != 3;
  DWORD error = NtStatusSucceeded(status) ? ERROR_SUCCESS : Win32ErrorOfStatus(status);
  return FinishRequest(request, error, static_cast<ULONG>(status), copyAnswer, bytes);
}

std::vector<std::shared_ptr<IoRequest>> PendingRequests(const std::shared_ptr<DeviceFile>& file) {
  std::lock_guard lock(file->lock);
  return file->pending;
}

}  // namespace kw

using kw::DeviceFile;
using kw::IoRequest;

KWIN32_API BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                                       LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("DeviceIoControl")) return FALSE;
  auto file = kw::LookupAs<DeviceFile>(hDevice, kw::Kind::Device);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((lpInBuffer == nullptr && nInBufferSize != 0) || (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  kw::InstallRundown();
  // Without OVERLAPPED on an overlapped handle the call still waits for the answer.
  const bool waitHere = !file->overlapped || lpOverlapped == nullptr;
  const bool serialised = !file->overlapped;

  std::shared_ptr<IoRequest> request = kw::NewIoRequest();
  request->code = dwIoControlCode;
  request->threadId = GetCurrentThreadId();
  request->system.assign(std::max(nInBufferSize, nOutBufferSize), 0);
  if (nInBufferSize > 0) memcpy(request->system.data(), lpInBuffer, nInBufferSize);
  request->callerOut = static_cast<BYTE*>(lpOutBuffer);
  request->callerOutSize = nOutBufferSize;
  request->overlapped = file->overlapped ? lpOverlapped : nullptr;
  request->file = file;
  request->backend = file->backend;

  if (request->overlapped != nullptr) {
    // A handle that is no event leaves the request without one, as ResetEvent on it
    // would do nothing.
    if (lpOverlapped->hEvent != nullptr)
      request->event = kw::LookupAs<kw::EventBase>(lpOverlapped->hEvent, kw::Kind::Event);
    if (request->event) request->event->SetSignalled(false);
    lpOverlapped->InternalHigh = 0;
    kw::StoreStatus(lpOverlapped, kw::kIoStatusPending);
  }
  // In the thread's list before anyone can complete it.
  request->issuer = kw::RequestsOfThisThread();
  {
    std::lock_guard lock(request->issuer->lock);
    request->issuer->pending.push_back(request);
    request->listed = true;
  }
  {
    std::unique_lock lock(file->lock);
    if (serialised) {
      file->idle.wait(lock, [&] { return !file->synchronousBusy; });
      file->synchronousBusy = true;
    }
    file->signalled = false;
    file->pending.push_back(request);
  }

  file->backend->StartRequest(request);

  // A request the driver kept is pending for the caller even when another thread
  // (a removal, a timer) completed it before the call got back here; only a
  // completion inside the driver's own dispatch is a synchronous answer.
  bool answeredInDispatch = false;
  {
    std::lock_guard lock(request->lock);
    answeredInDispatch = request->completed && request->completedBy == request->threadId;
  }
  if (!answeredInDispatch && !waitHere) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  {
    std::unique_lock lock(request->issuer->lock);
    ++request->issuer->waiting;
    request->issuer->changed.wait(lock, [&] { return !request->listed; });
    --request->issuer->waiting;
  }
  DWORD error = 0;
  DWORD bytes = 0;
  {
    std::lock_guard lock(request->lock);
    error = request->error;
    bytes = request->bytes;
  }
  if (serialised) {
    {
      std::lock_guard lock(file->lock);
      file->synchronousBusy = false;
    }
    file->idle.notify_all();
  }
  kw::CheckTerminated();
  if (lpBytesReturned != nullptr) *lpBytesReturned = bytes;
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

KWIN32_API BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                                           LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("GetOverlappedResult")) return FALSE;
  if (lpOverlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The request's state comes first: an auto-reset event may have been taken by
  // an earlier wait, and a completed request must not wait for it again. The wait
  // happens once, as on Windows: whatever the status is after it is the answer
  // (a status still pending is no error), so an event that someone else signals
  // ends the wait early.
  ULONG_PTR status = kw::LoadStatus(lpOverlapped);
  if (status == kw::kIoStatusPending) {
    if (!bWait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    HANDLE waitOn = lpOverlapped->hEvent != nullptr ? lpOverlapped->hEvent : hFile;
    if (WaitForSingleObject(waitOn, INFINITE) == WAIT_FAILED) return FALSE;
    status = kw::LoadStatus(lpOverlapped);
  }
  // A warning (a buffer overflow) still reports the bytes it transferred.
  if (lpNumberOfBytesTransferred != nullptr) *lpNumberOfBytesTransferred = (DWORD)lpOverlapped->InternalHigh;
  const NTSTATUS ntStatus = static_cast<NTSTATUS>(static_cast<ULONG>(status));
  if (!kw::NtStatusSucceeded(ntStatus)) {
    SetLastError(kw::Win32ErrorOfStatus(ntStatus));
    return FALSE;
  }
  return TRUE;
}

KWIN32_API BOOL WINAPI CancelIo(HANDLE hFile) {
  kw::LayerCall layerCall;
  if (kw::ConsumeFault("CancelIo")) return FALSE;
  auto file = kw::LookupAs<DeviceFile>(hFile, kw::Kind::Device);
  // A file's requests all complete before their calls return: nothing to cancel.
  if (!file && kw::LookupAs<kw::Object>(hFile, kw::Kind::File)) return TRUE;
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DWORD self = GetCurrentThreadId();
  std::vector<std::shared_ptr<IoRequest>> mine;
  {
    std::lock_guard lock(file->lock);
    for (const auto& request : file->pending) {
      std::lock_guard requestLock(request->lock);
      if (request->threadId == self && !request->completed && !request->cancelRequested) {
        request->cancelRequested = true;
        mine.push_back(request);
      }
    }
  }
  for (const auto& request : mine) file->backend->CancelRequest(request);
  return TRUE;
}
