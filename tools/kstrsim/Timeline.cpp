#include "Timeline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CallRecords.h"
#include "ProductTable.h"
#include "ScenarioNames.h"
#include "kwin32/testing.h"

namespace kstrsim {

namespace {

constexpr ULONG kKeyPressed = 0x01000000u;
constexpr ULONG kKeyReleased = 0x02000000u;
constexpr ULONG kKeyCodeMask = 0x00FFFFFFu;
constexpr ULONG kInputKeyboard = 1;
// The device identifier of requests for the system itself (send-input).
constexpr ULONGLONG kSystemDevice = 0xFFFFFFFFFFFFFFFEull;

void OnTrace(const char* text) {
  SimHost* pHost = SimHostCurrent();
  if (pHost == nullptr) return;
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // "ORKAKSTR <0003> " repeats what the timeline's thread column says.
  if (line.rfind("ORKAKSTR <", 0) == 0) {
    size_t end = line.find("> ");
    if (end != std::string::npos && end < 20) line.erase(0, end + 2);
  }
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_NOTE, "trace", {}, line.c_str());
  SimHostRecordEnd(pHost, seq, 0);
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string EventData(ULONG code, ULONG data) {
  if (code == QD_EVENT_KEYBOARD_KEY) {
    std::string how = (data & kKeyPressed) ? " pressed" : (data & kKeyReleased) ? " released" : "";
    return "key " + Hex(data & kKeyCodeMask) + how;
  }
  if (code == QD_EVENT_KEYBOARD_WHEEL) return "roller " + std::to_string((short)(data >> 16));
  if (code != QD_EVENT_KEYBOARD_STATUS && code != QD_EVENT_RECEIVER_STATUS) return Decoded("event", code);
  return "status " + Decoded("status-kind", data & 0xFFFF) + " value " + std::to_string(data >> 16);
}

// The event code a registration's dispatch was for: the module passes the data,
// not the code, so the kind is read from the data's shape.
std::string DispatchText(const ScenarioRun& run, const SimCall& call) {
  std::string client;
  const WorldClient::Registration* reg = run.RegistrationOf(call.args[1], &client);
  ULONG data = (ULONG)call.args[2];
  std::string what = EventData(DispatchedEventKind(reg, data), data);
  std::string text = "DeviceDispatchEvent(" + DeviceLabel(run, call.args[0]) + ", " + what + " [" + Hex(data) + "]";
  if (call.args[4]) text += ", " + std::to_string(call.args[4]) + " data bytes";
  text += ") to " + (client.empty() ? "no client" : client);
  return text;
}

std::string SendInputText(const SimCall& call) {
  if (call.data.size() < 32) return call.detail.empty() ? "send-input (malformed)" : call.detail;
  if (Le32(call.data, 4) == kInputKeyboard) {
    ULONG word = Le32(call.data, 8);
    return "send-input key vk " + Hex(word & 0xFFFF) + " scan " + Hex(word >> 16) + " flags " +
           Hex(Le32(call.data, 12));
  }
  return "send-input wheel data " + std::to_string((LONG)Le32(call.data, 16)) + " flags " + Hex(Le32(call.data, 20));
}

std::string CodeList(const char* table, const std::vector<ULONG>& codes) {
  std::string out;
  for (ULONG code : codes) {
    if (!out.empty()) out += ", ";
    out += Decoded(table, code);
  }
  return out;
}

std::string Result(const SimCall& call, const char* table) {
  if (!call.bDone) return " (not returned)";
  return " = " + (table ? Decoded(table, (int64_t)call.result) : Hex(call.result));
}

}  // namespace

ULONG Le32(const std::vector<BYTE>& data, size_t offset) {
  if (data.size() < offset + 4) return 0;
  ULONG value;
  memcpy(&value, data.data() + offset, 4);
  return value;
}

ULONG DispatchedEventKind(const WorldClient::Registration* reg, ULONG data) {
  // A registration of one event tells; one of several is told by the data's shape.
  if (reg != nullptr && reg->codes.size() == 1) return reg->codes[0];
  auto among = [reg](ULONG code) {
    return reg == nullptr || std::find(reg->codes.begin(), reg->codes.end(), code) != reg->codes.end();
  };
  // A roller turn has nothing in its low half; a key has its code there and only
  // the press or release bits above; a status has its kind there.
  if ((data & 0xFFFF) == 0 && among(QD_EVENT_KEYBOARD_WHEEL)) return QD_EVENT_KEYBOARD_WHEEL;
  bool keyShaped = (data & ~(kKeyCodeMask | kKeyPressed | kKeyReleased)) == 0 &&
                   (data & (kKeyPressed | kKeyReleased)) && (data & kKeyCodeMask) != 0;
  if (keyShaped && among(QD_EVENT_KEYBOARD_KEY)) return QD_EVENT_KEYBOARD_KEY;
  return among(QD_EVENT_RECEIVER_STATUS) && !among(QD_EVENT_KEYBOARD_STATUS) ? QD_EVENT_RECEIVER_STATUS
                                                                             : QD_EVENT_KEYBOARD_STATUS;
}

void CaptureTraceLines(bool on) { kwin32::SetDebugOutputObserver(on ? &OnTrace : nullptr); }

std::string ThreadLabel(ScenarioRun& run, DWORD threadId) {
  std::string name = "thread";
  if (run.host != nullptr) {
    std::lock_guard<std::mutex> guard(run.host->recorder.lock);
    for (const auto& entry : run.host->recorder.threadNames)
      if (entry.first == threadId) name = entry.second;
  }
  char text[48];
  snprintf(text, sizeof(text), "%s <%04u>", name.c_str(), (unsigned)threadId);
  return text;
}

std::string DeviceLabel(const ScenarioRun& run, uint64_t duid) {
  std::string name = run.NameOfDuid(duid);
  return name.empty() ? "device " + Hex(duid) : name;
}

bool IsRoutineCall(const SimCall& call) {
  static const char* const kRoutine[] = {"DeviceForEach",        "DeviceForEach callback", "DeviceGet",
                                         "DeviceGetParameter",   "CM_Get_Parent",          "CM_Get_Device_IDA",
                                         "CM_Get_DevNode_Status"};
  for (const char* name : kRoutine)
    if (call.operation == name) return true;
  return false;
}

std::string DescribeCall(ScenarioRun& run, const SimCall& call) {
  const std::string& op = call.operation;
  const ULONGLONG* a = call.args;
  if (op == "trace") return call.detail;
  if (op == "DeviceCreate")
    return "DeviceCreate(" + Decoded("type", (int64_t)a[1]) + ", " + Decoded("bus", (int64_t)a[5]) + ", lock " +
           Hex(a[0]) +
           ") = " + (call.result ? DeviceLabel(run, call.result) + " (DUID " + Hex(call.result) + ")" : "NULL");
  if (op == "DeviceSetInfo") {
    const char* product = ProductTableName(reinterpret_cast<const tProductRow*>((ULONG_PTR)a[1]));
    std::string model = product && *product ? std::string("\"") + product + "\"" : Hex(a[1]);
    return "DeviceSetInfo(" + DeviceLabel(run, a[0]) + ", " + model + ")" + Result(call, "status");
  }
  if (op == "DeviceFindInfo")
    return "DeviceFindInfo(" + (a[0] ? DeviceLabel(run, a[0]) : std::string("no device")) + ", key " + Hex(a[2]) +
           ") = " + (call.result ? "\"" + call.detail + "\"" : std::string("NULL (no product)"));
  if (op == "DeviceSetParent")
    return "DeviceSetParent(" + DeviceLabel(run, a[1]) + ", parent " + DeviceLabel(run, a[2]) + ")" +
           Result(call, "status");
  if (op == "DeviceShow")
    return "DeviceShow(" + DeviceLabel(run, a[0]) + ", functions [" + CodeList("function", call.functions) +
           "], events [" + CodeList("event", call.events) + "])" + Result(call, "status");
  if (op == "DeviceRemove")
    return "DeviceRemove(" + DeviceLabel(run, a[1]) + ", reason " + Decoded("reason", (int64_t)a[2]) + ")" +
           Result(call, "bool");
  if (op == "DeviceDispatchEvent") return DispatchText(run, call) + Result(call, "status");
  if (op == "DeviceControl")
    return "DeviceControl(" + (a[0] == kSystemDevice ? std::string("system") : Hex(a[0])) + ", " +
           (a[1] == QD_SEND_INPUT ? SendInputText(call) : Decoded("function", (int64_t)a[1])) + ")" +
           Result(call, "status");
  if (op == "KestrelControl")
    return "KestrelControl(" + Decoded("control", (int64_t)(LONG)a[0]) + ")" + Result(call, "bool");
  if (op == "KestrelMainInit" || op == "KestrelMainExit") return op + "()" + Result(call, "bool");
  std::string forWhom = call.detail.empty() ? "" : ", for " + call.detail;
  if (op == "KestrelRegisterEvent")
    return "KestrelRegisterEvent(" + DeviceLabel(run, a[0]) + forWhom + ")" + Result(call, "status");
  if (op == "KestrelUnregisterEvent")
    return "KestrelUnregisterEvent(" + DeviceLabel(run, a[0]) + ", " + Decoded("event", (int64_t)a[1]) + forWhom + ")" +
           Result(call, "status");
  if (op == "DeviceRegisterEvent")
    return "DeviceRegisterEvent(" + DeviceLabel(run, a[0]) + ", " + Decoded("event", (int64_t)a[1]) + ", flags " +
           Hex(a[2]) + ")" + Result(call, "status");
  if (op == "KestrelDeviceControl")
    return "KestrelDeviceControl(" + DeviceLabel(run, a[0]) + ", " + Decoded("function", (int64_t)a[1]) + ", value " +
           Hex(a[2]) + ")" + Result(call, "status");
  if (op == "KestrelDeviceCleanup")
    return "KestrelDeviceCleanup(" + DeviceLabel(run, a[0]) + ")" + Result(call, "bool");
  std::string text = op + "(";
  for (ULONG i = 0; i < call.ulArgCount; ++i) text += (i ? ", " : "") + Hex(a[i]);
  text += ")";
  if (call.direction != SIM_CALL_NOTE || call.bDone) text += Result(call, nullptr);
  if (!call.detail.empty()) text += "  " + call.detail;
  return text;
}

namespace {

std::string ThreadLane(DWORD threadId) { return kLaneThreadPrefix + std::to_string(threadId); }

// Who talked to whom: a call into the host goes from the module's thread to the
// host, or on to the client or the system it was for; a call into the module goes
// from the host to the thread it ran on.
void CallLanes(const ScenarioRun& run, const SimCall& call, bool byScenario, std::string* from, std::string* to) {
  std::string thread = ThreadLane(call.dwThreadId);
  if (byScenario) {
    *from = kLaneWorld;
    *to = kLaneHost;
  } else if (call.direction == SIM_CALL_TO_MODULE) {
    *from = kLaneHost;
    *to = thread;
  } else if (call.direction == SIM_CALL_TO_HOST) {
    *from = thread;
    *to = kLaneHost;
    if (call.operation == "DeviceDispatchEvent") {
      std::string client;
      if (run.RegistrationOf(call.args[1], &client) != nullptr) *to = kLaneClientPrefix + client;
    } else if (call.operation == "DeviceControl" && call.args[0] == kSystemDevice) {
      *to = kLaneSystem;
    }
  } else {
    *from = kLaneHost;
    *to = kLaneHost;
  }
}

}  // namespace

void FlushTimeline(ScenarioRun& run) {
  if (run.host == nullptr) return;
  for (const SimCall& call : CallsSince(run, run.printedUpTo + 1)) {
    // A call still running is printed once it has returned.
    if (!call.bDone && call.direction != SIM_CALL_NOTE) break;
    run.printedUpTo = call.ulSequence;
    bool isTrace = call.operation == "trace";
    if (isTrace) {
      StoryEntry entry{StoryEntry::Kind::Trace, call.detail};
      entry.sequence = call.ulSequence;
      entry.from = ThreadLane(call.dwThreadId);
      run.story.push_back(entry);
    }
    if ((isTrace && !run.options.trace) || (!isTrace && IsRoutineCall(call) && !run.options.verbose)) {
      run.hiddenCounts[isTrace ? "trace lines" : call.operation]++;
      continue;
    }
    bool byScenario = run.IsScenarioCall(call.ulSequence);
    std::string text = DescribeCall(run, call);
    if (!isTrace) {
      StoryEntry entry{StoryEntry::Kind::Call, text};
      entry.sequence = call.ulSequence;
      CallLanes(run, call, byScenario, &entry.from, &entry.to);
      run.story.push_back(entry);
    }
    if (run.options.quiet) continue;
    const char* arrow = byScenario                             ? "scenario -> host"
                        : call.direction == SIM_CALL_TO_HOST   ? "module -> host  "
                        : call.direction == SIM_CALL_TO_MODULE ? "host   -> module"
                        : isTrace                              ? "module trace    "
                                                               : "host   note     ";
    if (run.options.json) {
      std::string args;
      for (ULONG i = 0; i < call.ulArgCount; ++i) args += (i ? ",\"" : "\"") + Hex(call.args[i]) + "\"";
      std::string result = "null";
      if (call.bDone && call.direction != SIM_CALL_NOTE) {
        result = "\"";
        result += Hex(call.result);
        result += '"';
      }
      printf(
          "{\"seq\":%u,\"thread\":\"%s\",\"direction\":\"%s\",\"call\":\"%s\",\"args\":[%s],\"result\":%s,"
          "\"text\":\"%s\"}\n",
          (unsigned)call.ulSequence, JsonEscaped(ThreadLabel(run, call.dwThreadId)).c_str(),
          byScenario                             ? "scenario->host"
          : call.direction == SIM_CALL_TO_HOST   ? "module->host"
          : call.direction == SIM_CALL_TO_MODULE ? "host->module"
                                                 : "note",
          JsonEscaped(call.operation).c_str(), args.c_str(),
          result.c_str(),
          JsonEscaped(text).c_str());
    } else {
      printf("%5u  %-18s %s  %s\n", (unsigned)call.ulSequence, ThreadLabel(run, call.dwThreadId).c_str(), arrow,
             text.c_str());
    }
  }
}

void PrintChapter(ScenarioRun& run, const std::string& title) {
  int number = ++run.chapters;
  run.story.push_back({StoryEntry::Kind::Chapter, title});
  if (run.options.quiet) return;
  if (run.options.json)
    printf("{\"chapter\":%d,\"title\":\"%s\"}\n", number, JsonEscaped(title).c_str());
  else
    printf("\n=== Chapter %d: %s ===\n", number, title.c_str());
}

void PrintStepHeader(ScenarioRun& run, const Step& step) {
  StoryEntry entry{StoryEntry::Kind::Step, step.source};
  entry.line = step.line;
  run.story.push_back(entry);
  if (run.options.quiet) return;
  if (run.options.json)
    printf("{\"step\":%d,\"file\":\"%s\",\"source\":\"%s\"}\n", step.line, JsonEscaped(run.file).c_str(),
           JsonEscaped(step.source).c_str());
  else
    printf("-- line %d: %s\n", step.line, step.source.c_str());
}

void PrintFailure(ScenarioRun& run) {
  const Failure& f = run.failure;
  StoryEntry entry{StoryEntry::Kind::Failure, "expected: " + f.expected + "; instead: " + f.instead};
  entry.line = f.line;
  entry.passed = false;
  run.story.push_back(entry);
  if (run.options.json) {
    printf("{\"failure\":{\"file\":\"%s\",\"line\":%d,\"expected\":\"%s\",\"instead\":\"%s\"}}\n",
           JsonEscaped(run.file).c_str(), f.line, JsonEscaped(f.expected).c_str(), JsonEscaped(f.instead).c_str());
  }
  fprintf(stderr, "%s:%d: FAILED\n  expected: %s\n  instead:  %s\n", run.file.c_str(), f.line, f.expected.c_str(),
          f.instead.c_str());
}

void PrintSummary(ScenarioRun& run, const std::string& verdict) {
  if (run.options.quiet && !run.failed) return;
  std::string counted;
  for (const auto& [what, count] : run.hiddenCounts)
    counted += (counted.empty() ? "" : ", ") + std::to_string(count) + " " + what;
  if (run.options.json) {
    printf("{\"scenario\":\"%s\",\"verdict\":\"%s\",\"counted\":\"%s\",\"notes\":\"%s\"}\n",
           JsonEscaped(run.file).c_str(), verdict.c_str(), JsonEscaped(counted).c_str(),
           JsonEscaped(run.notes).c_str());
    return;
  }
  if (!run.options.quiet) {
    if (!counted.empty()) printf("   (counted, not listed: %s; --verbose or --trace lists them)\n", counted.c_str());
    if (!run.notes.empty()) printf("   (note: %s)\n", run.notes.c_str());
    printf("== %s: %s\n", run.file.c_str(), verdict.c_str());
  }
}

}  // namespace kstrsim
