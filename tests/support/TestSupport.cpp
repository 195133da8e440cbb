#include "TestSupport.h"

namespace testsupport {

bool WaitSignalled(HANDLE handle, DWORD limitMs) {
  return WaitForSingleObject(handle, limitMs) == WAIT_OBJECT_0;
}

}  // namespace testsupport
