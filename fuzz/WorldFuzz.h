// The world of a device fuzz target: a world of the scenario runner in which the
// host has loaded the module. One world serves every input of the process (made by
// the first): an input brings its devices in, feeds what they send and takes them
// out again, so it costs its own steps only. What an input must leave behind is
// the world as it was before it (no handle, thread, remove lock or device more);
// the runner's end (the host's exit and unload) closes the process's last input.
//
// The device targets reach the decoders by one of two paths. The light one (the
// default) hands each report or record to the decoder from the fuzz thread through
// the fuzz module's entries (DecoderEntries.h), while the device's own read stays
// pending; the whole one (KESTREL_FUZZ_WHOLE_PATH=1) sends it through the device's
// driver to the module's notification thread, as a scenario does.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DecoderEntries.h"
#include "ScenarioRun.h"
#include "Verb.h"

namespace fuzzworld {

// True when this process takes the whole path (KESTREL_FUZZ_WHOLE_PATH=1).
bool WholePath();
// The prologue's line that loads the fuzz module.
extern const char kLoadFuzzModule[];

struct Entries {
  PFN_FuzzDispatchKeyReport keyReport = nullptr;
  PFN_FuzzDispatchReceiverRecord receiverRecord = nullptr;
  PFN_FuzzDispatchPs2Record ps2Record = nullptr;
};

class World {
 public:
  // Scenario lines run first (load, init, devices, clients, plug ...).
  explicit World(const std::vector<std::string>& prologue);
  ~World();
  // Parses and runs one scenario line; a line the runner rejects breaks the input.
  void Step(const std::string& line);
  // Waits until the world is quiet.
  void Settle();
  // The same, but on the light path only when something moves (Still): the
  // runner's settle also looks every scenario device up again, which costs more
  // than a light input.
  void Quiet();
  // The device records of the module in the host's list, and the one of a
  // scenario name (NULL when it has none).
  std::vector<tDevice*> OwnDevices() const;
  tDevice* Device(const std::string& name) const;
  // Settles until the module has entered the device (a PS/2 keyboard's answer comes
  // on the world's timer, after the threads may all have looked settled).
  tDevice* WaitDevice(const std::string& name);
  SimHost* Host() const { return run_.host; }
  // The decoders' entries of the loaded module, which must be the fuzz module.
  const Entries& Decoders();
  // Nothing else moves: no thread of the layer awake, no driver completion to
  // come, no work item queued. Cheap enough to ask after every record.
  bool Still();
  // A client's answer to every dispatch from now on, or to the next one only.
  void Answer(const std::string& client, QDSTATUS answer, bool once);
  // A scenario client's own record (NULL for a name the prologue did not make).
  simhost::SimClient* Client(const std::string& name) const;
  // True once a line above declared the name.
  bool Declared(const std::string& name) const;
  // The client starts the input afresh: answers queued for dispatches that never
  // came are dropped, and what it received before is forgotten.
  void FreshClient(const std::string& client);
  // Notes the world as it is now as what each input must leave it as.
  void MarkBaseline();
  // After an input: nothing of it is left. An input whose records took a device
  // away, or brought one, changed the world itself (Changed()).
  void CheckBaseline();
  bool Changed() const { return changed_; }
  // After an input that changed the world: the registrations on records that went
  // are let go, `restore` brings the devices back (a rescan, the keyboard's own
  // introduction), and the registrations are made again on the records that came.
  // True when the world is then as it was before the input, counts included; a
  // world that is not ends (its end check is then the input's finding).
  bool Heal(void (*restore)(World&));

 private:
  // The host's records of the input are let go, as the runner does after each of
  // its steps.
  void ForgetRecords();

  // A registration line the world ran, and the record it was made on.
  struct Registered {
    std::string line;
    std::string client;
    std::string device;
    uint64_t duid;
    tHWEvent* record;
  };
  void NoteRegistration(const std::string& line);
  // The lines the world runs again and again (a registration after a heal, a
  // keyboard taking the port) are parsed once: parsing such a line costs more than
  // running it. The lines of an input's own data (the whole path's records) differ
  // from one another; the first few fill the store and the rest are parsed each time.
  static constexpr size_t kParsedKept = 64;
  bool Reparse(const std::string& line, kstrsim::Step* step);
  void KeepParsed(const std::string& line, const kstrsim::ParseState& before, const kstrsim::Step& step);
  std::map<std::string, kstrsim::Step> parsed_;
  // Scenario names of records that went are looked up again when next settled.
  void ForgetGoneRecords();
  std::vector<uint64_t> OwnDuids() const;

  kstrsim::ScenarioRun run_;
  kstrsim::ParseState state_;
  std::vector<Registered> registered_;
  Entries entries_;
  bool entriesLooked_ = false;
  int line_ = 0;
  size_t handles_ = 0;
  size_t threads_ = 0;
  std::vector<uint64_t> devices_;  // the DUIDs of the module's records, in order
  bool changed_ = false;
};

// The world of the process, made with the prologue (and `setUp`, for what needs
// more than scenario lines) by the first input that needs it and kept for every
// later input with the same prologue.
// `restore` is what Heal uses to bring the world's devices back after an input
// that changed them (NULL: such a world ends at once).
World& KeptWorld(const std::vector<std::string>& prologue, void (*setUp)(World&) = nullptr,
                 void (*restore)(World&) = nullptr);
// The end of an input in the kept world: CheckBaseline, and a world the input
// changed is healed, or ended at once.
void FinishInput(World& world);

// For LLVMFuzzerInitialize: unless the command line says otherwise, inputs may be
// as long as `maxLen` (what a device sends in one input) from the start, and the
// fuzzer does not look for leaks after each input: a kept world holds memory from
// one input to the next, so nearly every input would make it stop the process for
// a leak search. The leak search at the process's end stays (ASAN_OPTIONS), and
// each input's handles, threads and remove locks are counted.
void DefaultOptions(int* argc, char*** argv, size_t maxLen);

// A small generator for the targets' mutators, seeded by libFuzzer.
struct Random {
  explicit Random(unsigned seed) : state(seed * 2654435761u + 1) {}
  unsigned Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  bool OneIn(unsigned n) { return Next() % n == 0; }
  unsigned state;
};

// After the world is quiet: every module device's fields within their ranges and
// no remove lock held.
void CheckDevices(const World& world);
// Every key the module pressed in the system is up again (a release never comes
// without its press).
void CheckKeysUp(const World& world);
// The key events a client received pair up: no key pressed twice without its
// release, no release without its press, and nothing held at the end. The keys in
// `unpaired` are left out (a key whose every report is passed on as it came). The
// client keeps only its last kClientEventsKept events, so a long input is read in
// pieces: Take checks what came since the last piece and forgets it, Finish says
// nothing is held.
struct KeyPairing {
  std::string client;
  std::vector<ULONG> unpaired;
  std::set<ULONG> held;
  void Take(const World& world);
  void Finish(const World& world);
};
// A report sends a client at most this many key events (every slot's key up,
// then the key list's keys down): read at least this often, the pieces lose nothing.
constexpr size_t kReportsPerPiece = simhost::kClientEventsKept / 32;
// "05 03 E9 00 00" for a scenario's byte list.
std::string HexBytes(const uint8_t* pData, size_t size);

}  // namespace fuzzworld
