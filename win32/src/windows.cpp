// Windows (first slice: no windows yet).
#include "core.h"

namespace kw {
void DropThreadWindowsLocked(DWORD) {}
std::vector<HWND> TopLevelWindows() { return {}; }
DWORD WindowThreadId(HWND) { return 0; }
}  // namespace kw
