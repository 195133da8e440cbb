// One input of a device fuzz target runs in a fresh world of the scenario runner:
// the host loads the module, the scenario's devices and clients are made, the
// target feeds what the device sends, and the runner's end (settling, the host's
// exit and unload, no lock, handle or thread left) is an invariant of every input.
#pragma once
#include <string>
#include <vector>

#include "ScenarioRun.h"
#include "Verb.h"

namespace fuzzworld {

class World {
 public:
  // Scenario lines run first (load, init, devices, clients, plug ...).
  explicit World(const std::vector<std::string>& prologue);
  ~World();
  // Parses and runs one scenario line; a line the runner rejects breaks the input.
  void Step(const std::string& line);
  // Waits until the world is quiet.
  void Settle();
  // The device records of the module in the host's list, and the one of a
  // scenario name (NULL when it has none).
  std::vector<tDevice*> OwnDevices() const;
  tDevice* Device(const std::string& name) const;
  // Settles until the module has entered the device (a PS/2 keyboard's answer comes
  // on the world's timer, after the threads may all have looked settled).
  tDevice* WaitDevice(const std::string& name);
  SimHost* Host() const { return run_.host; }
  // A scenario client's own record (NULL for a name the prologue did not make).
  simhost::SimClient* Client(const std::string& name) const;

 private:
  kstrsim::ScenarioRun run_;
  kstrsim::ParseState state_;
  int line_ = 0;
};

// After the world is quiet: every module device's fields within their ranges and
// no remove lock held.
void CheckDevices(const World& world);
// Every key the module pressed in the system is up again (a release never comes
// without its press).
void CheckKeysUp(const World& world);
// The key events a client received pair up: no key pressed twice without its
// release, no release without its press, and nothing held at the end. The keys in
// `unpaired` are left out (a key whose every report is passed on as it came).
void CheckClientKeysPaired(const World& world, const std::string& client, const std::vector<ULONG>& unpaired);
// "05 03 E9 00 00" for a scenario's byte list.
std::string HexBytes(const uint8_t* pData, size_t size);

}  // namespace fuzzworld
