// The state of one scenario while it runs: a fresh host, the world's devices and
// the clients by their scenario names, the timeline, and the first failure.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Scenario.h"
#include "SimEvents.h"
#include "SimHost.h"

namespace simdrv {
struct Driver;
}

namespace kstrsim {

struct Options {
  bool trace = false;              // show the module's trace lines in the timeline
  bool json = false;               // timeline as JSON lines
  bool quiet = false;              // failures only
  bool verbose = false;            // list the host calls that are otherwise counted
  // Keep the run's story for its picture (--html). A run without it keeps nothing
  // of what it printed, so a long one stays flat in memory.
  bool story = false;
  unsigned settleLimitMs = 20000;  // real milliseconds
  // Each action waits until the world is quiet before it starts (kstrsim's runs);
  // without it actions come as fast as the caller sends them.
  bool actionsInOrder = false;
};

// A device of the scenario's world. The device paths fill in what they need; the
// runner uses `duid` (0 while the host has no record) to name it in the timeline.
struct WorldDevice {
  std::string name;
  NameKind kind;
  uint32_t model = 0;   // product-table model the scenario asked for (0: the default)
  std::string partner;  // a receiver's paired keyboard, a paired keyboard's receiver
  uint64_t duid = 0;
  bool plugged = false;
  void* path = nullptr;  // the device path's own state (owned by that path)
  std::vector<uint32_t> heldKeys;  // key codes pressed by name and not released (USB keyboards)
};

struct WorldClient {
  std::string name;
  simhost::SimClient* client = nullptr;
  uint32_t answer = 0;  // QD_SUCCESS: consumes what it receives
  // Registrations made for it: the device, the host's record and its event codes.
  struct Registration {
    std::string device;
    tHWEvent* record;
    std::vector<uint32_t> codes;
  };
  std::vector<Registration> registrations;
};

// The answer of the last call the scenario made into the module.
struct LastAnswer {
  std::string what;  // "init", "control refresh", "request battery K1" ...
  bool present = false;
  int64_t value = 0;   // BOOL or QD status
  int64_t count = -1;  // answer bytes of a device-control request (-1: none)
  std::vector<uint8_t> bytes;
  int line = 0;
};

struct Failure {
  int line = 0;
  std::string expected;
  std::string instead;
};

// What a run showed, in order: what the timeline printed (folded as printed), with
// the lanes of who talked to whom, for the picture of the run.
struct StoryEntry {
  enum class Kind { Chapter, Step, Call, Trace, Expectation, Failure };
  Kind kind;
  std::string text;      // title, step as written, the call's decoded label, trace line, failure
  int line = 0;          // steps and expectations: the scenario line
  unsigned sequence = 0;  // calls and traces: the recorder's sequence (the first, when folded)
  unsigned count = 1;     // calls: identical calls of one scan folded into this one
  std::string from, to;   // calls: lane keys (StoryLane); traces: `from` only
  bool passed = true;     // expectations
};

struct ScenarioRun {
  std::string file;
  Options options;
  SimHost* host = nullptr;
  std::map<std::string, WorldDevice> devices;
  // Devices whose names went to replacements (`again`): destroyed at the end.
  std::vector<WorldDevice> retired;
  std::map<std::string, WorldClient> clients;
  LastAnswer answer;
  // Entries before this sequence number were there before the current action.
  unsigned windowStart = 1;
  // Named points of the run (`mark`): the first sequence after each.
  std::map<std::string, unsigned> marks;
  // Sequence numbers of entries an expectation has matched.
  std::set<unsigned> matched;
  unsigned printedUpTo = 0;  // timeline entries already printed
  // The records read so far (CallRecords.h), and what is kept of them.
  unsigned consumedUpTo = 0;
  std::map<uint64_t, SimCall> removals;  // the successful DeviceRemove of each named record
  // The step before was `settle asleep`: the next action comes while the module waits.
  bool nextActionAtOnce = false;
  // Driver requests as the expectations read them: how many each device's driver
  // had received at the last action and at each mark, and those matched since.
  using RequestCounts = std::map<simdrv::Driver*, size_t>;
  RequestCounts requestsAtAction;
  std::map<std::string, RequestCounts> requestsAtMark;
  std::map<simdrv::Driver*, std::set<size_t>> requestsMatched;
  // Drivers told to hold their next request, by device, until `let-go`.
  std::map<std::string, simdrv::Driver*> holds;
  std::map<std::string, unsigned> hiddenCounts;
  std::string notes;  // said with the verdict (what the end checks let pass, and why)
  bool failed = false;
  Failure failure;
  // Host calls the scenario made itself (host devices), as [first, last] sequences.
  std::vector<std::pair<unsigned, unsigned>> scenarioCalls;
  std::vector<HANDLE> handlesBefore;
  size_t threadsBefore = 0;
  int chapters = 0;  // chapters opened so far
  // The threads and clients the story met, for the lanes of its picture (the host
  // and its clients are gone when the picture is drawn).
  struct StoryThread {
    std::string label;     // "window <0003>"
    std::string function;  // the module's thread function, from its first trace line
    std::string device;    // the device it dispatched events of
  };
  std::map<std::string, StoryThread> storyThreads;  // by lane key
  std::vector<std::string> storyClients;            // in the order they were met
  // Names of addresses the timeline has seen given out (preparsed data), by address.
  std::map<uint64_t, std::string> pointerNames;
  std::vector<StoryEntry> story;

  // The step's call into the module answered `value`.
  void SetAnswer(const Step& step, int64_t value);
  // Adds to the story when the run keeps one.
  void Tell(StoryEntry entry);
  // Reports a failure of this step (the first one counts).
  bool Fail(const Step& step, const std::string& expected, const std::string& instead);
  // The scenario name of a host device record, or "" when none.
  std::string NameOfDuid(uint64_t duid) const;
  WorldDevice* Device(const std::string& name);
  // The client and registration a dispatch went to (nullptr when none of ours).
  const WorldClient::Registration* RegistrationOf(uint64_t record, std::string* client) const;
  bool IsScenarioCall(unsigned sequence) const;
  // The next sequence number the host's recorder gives.
  unsigned NextSequence() const;
};

// Runs the steps of a parsed scenario in a fresh host; false when one failed.
// `interactive` keeps going after a failure (each step reports its own).
bool RunScenario(const Scenario& scenario, const Options& options);

// Used by the stdin mode: one step at a time in one run.
bool BeginRun(ScenarioRun& run);
bool RunStep(ScenarioRun& run, const Step& step);
bool EndRun(ScenarioRun& run);

}  // namespace kstrsim
