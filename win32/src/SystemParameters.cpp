// SystemParametersInfoA for the one system setting the module touches: the
// keyboard repeat (typematic) speed. Every call is logged, so tests can see that
// a value read before a change is the value written back after it.
#include <mutex>
#include <vector>

#include "Objects.h"
#include "kwin32/kernel32.h"
#include "kwin32/testing.h"
#include "kwin32/user32.h"

namespace {

// The system's range of the repeat speed; a larger value is taken as the fastest.
constexpr DWORD kFastestKeyboardSpeed = 31;

struct SystemParameters {
  std::mutex lock;
  DWORD keyboardSpeed = kFastestKeyboardSpeed;
  std::vector<kwin32::SystemParameterCall> calls;
};

SystemParameters& State() {
  static SystemParameters* state = new SystemParameters;
  return *state;
}

}  // namespace

KWIN32_API BOOL WINAPI SystemParametersInfoA(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni) {
  kw::LayerCall layerCall;
  SystemParameters& state = State();
  kwin32::SystemParameterCall call{uiAction, uiParam, 0, fWinIni, FALSE, GetCurrentThreadId()};
  DWORD error = ERROR_SUCCESS;
  if (kw::ConsumeFault("SystemParametersInfoA")) {
    error = GetLastError();
  } else {
    std::lock_guard guard(state.lock);
    switch (uiAction) {
      case SPI_GETKEYBOARDSPEED:
        if (pvParam == nullptr) {
          error = ERROR_INVALID_PARAMETER;
          break;
        }
        *static_cast<DWORD*>(pvParam) = state.keyboardSpeed;
        call.value = state.keyboardSpeed;
        call.result = TRUE;
        break;
      case SPI_SETKEYBOARDSPEED:
        state.keyboardSpeed = uiParam > kFastestKeyboardSpeed ? kFastestKeyboardSpeed : uiParam;
        call.value = state.keyboardSpeed;
        call.result = TRUE;
        break;
      default:
        error = ERROR_INVALID_PARAMETER;
        break;
    }
  }
  {
    std::lock_guard guard(state.lock);
    state.calls.push_back(call);
  }
  SetLastError(error);
  return call.result;
}

namespace kwin32 {

std::vector<SystemParameterCall> SystemParameterCalls() {
  std::lock_guard guard(State().lock);
  return State().calls;
}

void SystemParameterCallsClear() {
  std::lock_guard guard(State().lock);
  State().calls.clear();
}

DWORD KeyboardSpeed() {
  std::lock_guard guard(State().lock);
  return State().keyboardSpeed;
}

void SetKeyboardSpeed(DWORD speed) {
  std::lock_guard guard(State().lock);
  State().keyboardSpeed = speed;
}

}  // namespace kwin32
