#include "StoryPage.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "StoryPageAssets.h"
#include "Timeline.h"

namespace kstrsim {

namespace {

// What the module's own threads are called in a lane's title.
struct ThreadRole {
  const char* function;
  const char* role;
};
constexpr ThreadRole kThreadRoles[] = {
    {"KestrelPS2NotificationThread", "PS/2 thread"},
    {"HIDKbdReceiverNotificationThread", "receiver thread"},
    {"HIDKBDKeyboardNotificationThread", "keyboard thread"},
};

// A thread the host named keeps its name: "window <0003>" becomes "window thread
// <0003>". A thread of the module is named by its role and its device: "keyboard
// thread K1 <0006>"; a receiver's thread by the receiver, whichever of its devices it
// dispatched for first.
std::string ThreadTitle(const ScenarioRun& run, const ScenarioRun::StoryThread& thread, const std::string& key) {
  std::string label = thread.label.empty() ? key : thread.label;
  size_t id = label.find(" <");
  std::string name = label.substr(0, id), number = id == std::string::npos ? "" : label.substr(id);
  if (name != "thread") return name + " thread" + number;
  if (thread.function.empty()) return label;
  name = thread.function;
  for (const ThreadRole& role : kThreadRoles)
    if (thread.function == role.function) name = role.role;
  std::string device = thread.device;
  auto found = run.devices.find(device);
  bool receiverRole = thread.function == "HIDKbdReceiverNotificationThread";
  if (receiverRole && found != run.devices.end() && found->second.kind == NameKind::PairedKeyboard)
    device = found->second.partner;
  if (!device.empty() && thread.function != kThreadRoles[0].function) name += " " + device;
  return name + number;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A JSON string that is safe inside a <script> element: no "</script>", no
// character that ends a JavaScript line.
std::string ScriptJson(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = (unsigned char)text[i];
    char escape[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      out += escape;
    } else if (c == 0xE2 && i + 2 < text.size() && (unsigned char)text[i + 1] == 0x80 &&
               ((unsigned char)text[i + 2] == 0xA8 || (unsigned char)text[i + 2] == 0xA9)) {
      out += (unsigned char)text[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += (char)c;
    }
  }
  return out + "\"";
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* KindName(StoryEntry::Kind kind) {
  switch (kind) {
    case StoryEntry::Kind::Chapter: return "chapter";
    case StoryEntry::Kind::Step: return "step";
    case StoryEntry::Kind::Call: return "call";
    case StoryEntry::Kind::Trace: return "trace";
    case StoryEntry::Kind::Expectation: return "expect";
    case StoryEntry::Kind::Failure: return "failure";
  }
  return "note";
}

}  // namespace

std::vector<StoryLane> StoryLanes(const ScenarioRun& run) {
  std::vector<StoryLane> lanes = {{kLaneWorld, "world (the scenario)", "world"}};
  auto meet = [&lanes](const std::string& key) {
    if (key.empty() || !StartsWith(key, kLaneThreadPrefix)) return;
    for (const StoryLane& lane : lanes)
      if (lane.key == key) return;
    lanes.push_back({key, "", "thread"});
  };
  for (const StoryEntry& entry : run.story) {
    meet(entry.from);
    meet(entry.to);
  }
  for (StoryLane& lane : lanes) {
    if (lane.kind != "thread") continue;
    auto thread = run.storyThreads.find(lane.key);
    lane.title =
        ThreadTitle(run, thread != run.storyThreads.end() ? thread->second : ScenarioRun::StoryThread(), lane.key);
  }
  lanes.push_back({kLaneHost, "host (device manager)", "host"});
  std::vector<std::string> clients = run.storyClients;
  for (const StoryEntry& entry : run.story)
    if (StartsWith(entry.to, kLaneClientPrefix)) {
      std::string name = entry.to.substr(sizeof(kLaneClientPrefix) - 1);
      if (std::find(clients.begin(), clients.end(), name) == clients.end()) clients.push_back(name);
    }
  for (const std::string& name : clients) lanes.push_back({kLaneClientPrefix + name, "client " + name, "client"});
  lanes.push_back({kLaneSystem, "system input", "system"});
  return lanes;
}

std::string StoryPage(const ScenarioRun& run, const std::string& verdict) {
  std::vector<StoryLane> lanes = StoryLanes(run);
  std::map<std::string, size_t> laneIndex;
  for (size_t i = 0; i < lanes.size(); ++i) laneIndex[lanes[i].key] = i;
  auto indexOf = [&laneIndex](const std::string& key) {
    auto found = laneIndex.find(key);
    return found == laneIndex.end() ? (size_t)0 : found->second;
  };

  std::string json = "{\"file\":" + ScriptJson(run.file) + ",\"verdict\":" + ScriptJson(verdict) + ",\"lanes\":[";
  for (size_t i = 0; i < lanes.size(); ++i)
    json += std::string(i ? "," : "") + "{\"key\":" + ScriptJson(lanes[i].key) +
            ",\"title\":" + ScriptJson(lanes[i].title) + ",\"kind\":" + ScriptJson(lanes[i].kind) + "}";
  json += "],\"items\":[";
  size_t calls = 0, traces = 0, expectations = 0, failed = 0;
  int chapter = 0;
  // An expectation's own row says what its step said.
  std::set<int> expectationLines;
  for (const StoryEntry& entry : run.story)
    if (entry.kind == StoryEntry::Kind::Expectation) expectationLines.insert(entry.line);
  bool first = true;
  for (const StoryEntry& entry : run.story) {
    if (entry.kind == StoryEntry::Kind::Step && expectationLines.count(entry.line)) continue;
    json += std::string(first ? "" : ",") + "{\"k\":\"" + KindName(entry.kind) + "\",\"t\":" + ScriptJson(entry.text);
    switch (entry.kind) {
      case StoryEntry::Kind::Call:
        ++calls;
        json += ",\"f\":" + std::to_string(indexOf(entry.from)) + ",\"to\":" + std::to_string(indexOf(entry.to)) +
                ",\"s\":" + std::to_string(entry.sequence) + ",\"n\":" + std::to_string(entry.count);
        break;
      case StoryEntry::Kind::Trace:
        ++traces;
        json += ",\"f\":" + std::to_string(indexOf(entry.from)) + ",\"s\":" + std::to_string(entry.sequence);
        break;
      case StoryEntry::Kind::Chapter:
        json += ",\"n\":" + std::to_string(++chapter);
        break;
      case StoryEntry::Kind::Expectation:
        ++expectations;
        failed += entry.passed ? 0 : 1;
        json += std::string(",\"f\":0,\"l\":") + std::to_string(entry.line) + ",\"ok\":" + (entry.passed ? "true" : "false");
        break;
      case StoryEntry::Kind::Step:
      case StoryEntry::Kind::Failure:
        json += ",\"f\":0,\"l\":" + std::to_string(entry.line);
        break;
    }
    json += "}";
    first = false;
  }
  json += "]}";

  std::string title = HtmlEscaped(run.file);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>kstrsim: " + title + "</title>\n";
  page += "<script>" + std::string(StoryPageErrorWatch()) + "</script>\n";
  page += "<style>" + std::string(StoryPageStyle()) + "</style>\n</head>\n";
  page += "<body data-entries=\"" + std::to_string(calls) + "\" data-lanes=\"" + std::to_string(lanes.size()) +
          "\" data-expectations=\"" + std::to_string(expectations) + "\" data-failed=\"" + std::to_string(failed) +
          "\">\n<header>\n<h1>" + title + "</h1>\n";
  page += "<p>The run as a sequence diagram: " + std::to_string(calls) + " timeline entries between " +
          std::to_string(lanes.size()) + " lanes, " + std::to_string(expectations) + " expectations (" +
          std::to_string(failed) + " failed). Verdict: <span class=\"verdict " +
          (verdict == "passed" ? "passed" : "failed") + "\">" + HtmlEscaped(verdict) + "</span>.</p>\n";
  page += "<p><label><input type=\"checkbox\" id=\"show-traces\"" + std::string(run.options.trace ? " checked" : "") +
          "> show the module's trace lines (" + std::to_string(traces) + ")</label></p>\n</header>\n";
  page += "<div id=\"diagram\"></div>\n";
  page += "<script type=\"application/json\" id=\"story-data\">" + json + "</script>\n";
  page += "<script>" + std::string(StoryPageScript()) + "</script>\n</body>\n</html>\n";
  return page;
}

bool WriteStoryPage(const ScenarioRun& run, const std::string& verdict, const std::string& path, std::string* what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    *what = "cannot be written";
    return false;
  }
  out << StoryPage(run, verdict);
  out.close();
  if (!out) {
    *what = "could not be written completely";
    return false;
  }
  return true;
}

}  // namespace kstrsim
