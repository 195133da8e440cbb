// The extension interface's view of driver requests: what a driver of the
// simulated world reads, writes and completes.
#include <mutex>

#include "DeviceIo.h"
#include "kwin32/extension.h"

namespace kwin32 {

HANDLE CreateDeviceHandle(std::shared_ptr<DeviceBackend> backend, bool overlapped) {
  return kw::CreateDeviceHandle(std::move(backend), overlapped);
}

DWORD IoRequestCode(const IoRequestRef& request) { return request->code; }
DWORD IoRequestThread(const IoRequestRef& request) { return request->threadId; }
DWORD IoRequestOutputSize(const IoRequestRef& request) { return request->callerOutSize; }
// The buffer keeps its size for the request's life; only its bytes change.
DWORD IoRequestBufferSize(const IoRequestRef& request) { return (DWORD)request->system.size(); }
DeviceBackend* IoRequestBackend(const IoRequestRef& request) { return request->backend.get(); }

std::vector<BYTE> IoRequestBuffer(const IoRequestRef& request) {
  std::lock_guard guard(request->lock);
  return request->system;
}

void IoRequestReadBuffer(const IoRequestRef& request, std::vector<BYTE>* into) {
  std::lock_guard guard(request->lock);
  into->assign(request->system.begin(), request->system.end());
}

bool IoRequestCancelled(const IoRequestRef& request) {
  std::lock_guard guard(request->lock);
  return request->cancelRequested;
}

bool WriteIoRequest(const IoRequestRef& request, DWORD offset, const void* data, DWORD size) {
  return kw::WriteIoRequest(request, offset, data, size);
}

bool CompleteIoRequest(const IoRequestRef& request, DWORD error, DWORD bytes) {
  return kw::CompleteIoRequest(request, error, bytes);
}

bool CompleteIoRequestStatus(const IoRequestRef& request, NTSTATUS status, DWORD bytes) {
  return kw::CompleteIoRequestStatus(request, status, bytes);
}

bool MarkCancelRequested(const IoRequestRef& request) { return kw::MarkCancelRequested(request); }

void CancelOpenRequests(const DeviceOpenRef& open) {
  for (const auto& request : kw::PendingRequests(open))
    if (kw::MarkCancelRequested(request)) request->backend->CancelRequest(request);
}

// Drivers delay their answers in the module's milliseconds, like every wait.
DWORD ScaleMs(DWORD moduleMs) { return kw::ScaleMs(moduleMs); }

}  // namespace kwin32
