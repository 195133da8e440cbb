// The module's life as the host drives it, and the host's calls into the module.
#include <cctype>
#include <cstring>

#include "OrkaKstr.h"
#include "ScenarioNames.h"
#include "VerbFunctions.h"

namespace kstrsim {

namespace {

// An answer is read as bytes 4 to 23 of this buffer (offset 4, 20 bytes), so the offset and the
// size together must stay within 32: RunRequest copies that range without checking it.
constexpr size_t kRequestBufferSize = 32;
constexpr size_t kAnswerOffset = 4;
constexpr size_t kAnswerSize = 20;

// Module and log-file names stay plain file names: a scenario never names a path,
// so a scenario from elsewhere can neither load a library of its choosing nor
// write outside the folder the run is in.
constexpr size_t kLongestFileName = 64;

bool IsPlainFileName(const std::string& name, bool dotAllowed) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!std::isalnum((unsigned char)c) && c != '_' && c != '-' && !(dotAllowed && c == '.')) return false;
  return true;
}

// What is wrong with a module or log-file name, or "".
std::string FileNameFault(const char* key, const std::string& name, bool dotAllowed, const char* example) {
  if (!IsPlainFileName(name, dotAllowed))
    return std::string(key) + " takes a plain " + example + (dotAllowed ? " (no folders)" : "");
  if (name.size() > kLongestFileName)
    return std::string(key) + " takes a name of at most 64 characters, not " + std::to_string(name.size());
  return "";
}

// Fails the step and hands back that result, so a verb can return it directly.
bool NotRunning(ScenarioRun& run, const Step& step, const char* what) {
  return run.Fail(step, std::string(what), "the module is not running (load and init come first)");
}

bool SetRegistryDword(HKEY root, const char* key, const char* name, DWORD value) {
  HKEY hKey = NULL;
  // Creating a key that exists merely opens it, so the first setting and later ones take the same
  // path.
  if (RegCreateKeyExA(root, key, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) != ERROR_SUCCESS) return false;
  bool ok =
      RegSetValueExA(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
  RegCloseKey(hKey);
  return ok;
}

bool SetRegistryText(HKEY root, const char* key, const char* name, const std::string& value) {
  HKEY hKey = NULL;
  if (RegCreateKeyExA(root, key, 0, NULL, 0, KEY_WRITE, NULL, &hKey, NULL) != ERROR_SUCCESS) return false;
  // The size of a REG_SZ value counts its closing zero: "trace.txt" is written as 10 bytes.
  bool ok = RegSetValueExA(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           (DWORD)value.size() + 1) == ERROR_SUCCESS;
  RegCloseKey(hKey);
  return ok;
}

constexpr char kSettingsKey[] = "SOFTWARE\\Quintel\\ORKA";
constexpr char kDisplayKey[] = "SOFTWARE\\Quintel";

}  // namespace

// The runner's own default: trace lines go to the debugger, where the timeline
// and `expect trace` read them. A scenario's `debug display=` replaces it.
bool SetDefaultDisplayFlags() { return SetRegistryDword(HKEY_CURRENT_USER, kDisplayKey, "BsOrka", 0x5); }

std::string CheckLoad(ParseState& state, const Step& step, int* column) {
  if (const Arg* module = step.Keyword("module")) {
    *column = module->column;
    std::string fault = FileNameFault("module=", module->text, false, "library name like ORKAKSTR");
    if (!fault.empty()) return fault;
  }
  if (state.moduleLoaded) return "the module is loaded already (unload it first)";
  state.moduleLoaded = true;
  return "";
}

// After an unload the next load is a fresh one, which reads the settings again.
std::string CheckUnload(ParseState& state, const Step& step, int* column) {
  (void)step;
  (void)column;
  state.moduleLoaded = false;
  return "";
}

std::string CheckDebug(ParseState& state, const Step& step, int* column) {
  if (const Arg* file = step.Keyword("file")) {
    *column = file->column;
    std::string fault = FileNameFault("file=", file->text, true, "file name like trace.txt");
    if (!fault.empty()) return fault;
  }
  if (state.moduleLoaded) return "debug settings are read when the module is loaded: put debug before load";
  if (step.args.empty()) return "debug needs at least one of level=, flags=, file=, display=";
  return "";
}

// Each setting given is written even when an earlier one was refused, and the step fails once at
// the end. A setting left out keeps whatever value the registry already has.
bool RunDebug(ScenarioRun& run, const Step& step) {
  bool ok = true;
  if (step.Has("level"))
    ok &= SetRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, "DebugLevel", (DWORD)step.Number("level", 0));
  if (step.Has("flags"))
    ok &= SetRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, "DebugFlags", (DWORD)step.Number("flags", 0));
  if (const Arg* file = step.Keyword("file"))
    ok &= SetRegistryText(HKEY_LOCAL_MACHINE, kSettingsKey, "DebugLogFile", file->text);
  if (step.Has("display"))
    ok &= SetRegistryDword(HKEY_CURRENT_USER, kDisplayKey, "BsOrka", (DWORD)step.Number("display", 0));
  return ok || run.Fail(step, "the settings written to the registry", "the registry refused them");
}

bool RunLoad(ScenarioRun& run, const Step& step) {
  const Arg* module = step.Keyword("module");
  std::string name = module ? module->text : SIM_MODULE_NAME;
  if (!SimHostLoadModule(run.host, name.c_str()))
    return run.Fail(step, "the module " + name + " loaded", "it could not be loaded (or lacks KestrelMainInit)");
  return true;
}

// Why an init cannot be made now: the host initialises a loaded module once.
static const char* WhyNoInit(SimModuleState state) {
  switch (state) {
    case SIM_MODULE_NONE:
      return "the module is not loaded (load comes first)";
    case SIM_MODULE_RUNNING:
      return "the module is initialised already (init comes once after each load)";
    case SIM_MODULE_REFUSED:
      return "the module refused its init already (unload and load it again first)";
    case SIM_MODULE_EXITED:
      return "the module has exited (unload and load it again first)";
    default:
      return nullptr;
  }
}

bool RunInit(ScenarioRun& run, const Step& step) {
  if (const char* why = WhyNoInit(run.host->moduleState)) return run.Fail(step, "init", why);
  run.SetAnswer(step, SimHostInitModule(run.host));
  return true;
}

// Shared by the verb that takes a code and the verbs named after one. Only a query passes the two
// values for the module to fill; every other code passes null and leaves only the call's result as
// the answer.
static bool Control(ScenarioRun& run, const Step& step, LONG code) {
  if (run.host->moduleState != SIM_MODULE_RUNNING) return NotRunning(run, step, "a control call");
  ULONG values[2] = {0, 0};
  BOOL answer = SimHostControl(run.host, code, code == QD_CONTROL_QUERY ? values : nullptr);
  run.SetAnswer(step, answer);
  if (code == QD_CONTROL_QUERY) {
    run.answer.count = sizeof(values);
    // The bytes are copied because the array ends with this call, while the answer stays in the
    // run for later steps.
    run.answer.bytes.assign(reinterpret_cast<BYTE*>(values), reinterpret_cast<BYTE*>(values) + sizeof(values));
  }
  return true;
}

bool RunControl(ScenarioRun& run, const Step& step) { return Control(run, step, (LONG)step.Positional(0)->number); }

bool RunControlNamed(ScenarioRun& run, const Step& step) {
  int64_t code = 0;
  // The verb's own name is the key into the control table, so a verb bound to this function must
  // be spelled as that table spells its code.
  LookUpName(*FindNameTable("control"), step.verb->name, &code);
  return Control(run, step, (LONG)code);
}

bool RunExit(ScenarioRun& run, const Step& step) {
  if (run.host->moduleState != SIM_MODULE_RUNNING) return NotRunning(run, step, "exit");
  run.SetAnswer(step, SimHostExitModule(run.host));
  return true;
}

bool RunUnload(ScenarioRun& run, const Step& step) {
  // Exit and unload are separate steps: the host lets go of the library only after the module has
  // stopped running.
  if (run.host->moduleState == SIM_MODULE_RUNNING)
    return run.Fail(step, "unload", "the module still runs (exit comes first)");
  SimHostUnloadModule(run.host);
  return true;
}

bool RunRequest(ScenarioRun& run, const Step& step) {
  if (run.host->moduleState != SIM_MODULE_RUNNING || run.host->module.DeviceControl == nullptr)
    return NotRunning(run, step, "a device-control request");
  const std::string& name = step.Positional(0)->text;
  WorldDevice* device = run.Device(name);
  // The name leads to a record through its DUID, where 0 means that none has been found yet. An
  // unknown name, a DUID of 0 and a record that has left the host's list all end in the failure
  // below.
  tDevice* pDevice = device && device->duid ? SimHostFindDevice(run.host, device->duid) : nullptr;
  if (pDevice == nullptr) return run.Fail(step, "a request to " + name, name + " is not in the host's list");
  BYTE buffer[kRequestBufferSize] = {};
  if (const Arg* given = step.Keyword("buffer")) memcpy(buffer, given->bytes.data(), given->bytes.size());
  if (step.Has("value")) {
    ULONG value = (ULONG)step.Number("value", 0);
    // The value is written after the given buffer, so where both are present it replaces the
    // buffer's bytes from offset 4 on.
    memcpy(buffer + kAnswerOffset, &value, sizeof(value));
  }
  ULONG function = (ULONG)step.Positional(1)->number;
  ULONG count = 0;  // as a host hands it over
  ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_TO_MODULE, "KestrelDeviceControl",
                                 {pDevice->DUID, function, (ULONGLONG)step.Number("value", 0)});
  QDSTATUS status = run.host->module.DeviceControl(pDevice, function, buffer, &count);
  SimHostRecordEnd(run.host, seq, status);
  run.SetAnswer(step, status);
  run.answer.count = count;
  // The module answers in the buffer it was sent. The same 20 bytes are kept whatever count says,
  // so those it did not write still show the request's own bytes or zeros.
  run.answer.bytes.assign(buffer + kAnswerOffset, buffer + kAnswerOffset + kAnswerSize);
  return true;
}

// The private message a debugging tool sends to the module's hidden window.
bool RunReenumerate(ScenarioRun& run, const Step& step) {
  if (run.host->moduleState != SIM_MODULE_RUNNING) return NotRunning(run, step, "a re-enumeration");
  HWND hWindow = FindWindowA(KESTREL_MAIN_WINDOW_NAME, KESTREL_MAIN_WINDOW_NAME);
  if (hWindow == NULL) return run.Fail(step, "the module's window", "no window named " KESTREL_MAIN_WINDOW_NAME);
  ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_TO_MODULE, "KestrelWindowProc", {KESTREL_WM_DEBUG_REENUMERATE});
  // SendMessageA returns only after the window procedure has handled the message, so the result is
  // complete when the record is closed.
  LRESULT result = SendMessageA(hWindow, KESTREL_WM_DEBUG_REENUMERATE, 0, 0);
  SimHostRecordEnd(run.host, seq, (ULONGLONG)result);
  run.SetAnswer(step, result);
  return true;
}

}  // namespace kstrsim
