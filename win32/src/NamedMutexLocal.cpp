// The default named mutex: the name is known inside this process only. A
// cross-process implementation elsewhere in the layer takes precedence.
#include "kwin32/kernel32.h"
#include "MutexObject.h"
#include "NamedMutex.h"
#include "ObjectNames.h"

namespace kw {

__attribute__((weak)) HANDLE CreateNamedMutex(LPCSTR name, BOOL initialOwner) {
  if (NameHeldByOtherKind(name, Kind::Mutex)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<MutexObject> mutex = MakeMutex(false);
  mutex->name = name;
  std::shared_ptr<Object> owner = AddNamedObject(mutex->name, mutex);
  if (owner != mutex) {
    // The name is taken: open the existing mutex, without taking it.
    if (owner->kind != Kind::Mutex) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    HANDLE handle = InsertObject(owner);
    SetLastError(ERROR_ALREADY_EXISTS);
    return handle;
  }
  if (initialOwner) {
    std::lock_guard guard(mutex->lock);
    mutex->AcquireLocked(GetCurrentThreadId());
  }
  HANDLE handle = InsertObject(mutex);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

}  // namespace kw
