// A PS/2 world per test: the simulated host (device list, remove locks, work-item
// thread, product table, clients) around the module's own objects, and the
// simulated PS/2 port with its filter driver installed and no keyboard yet.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KestrelModule.h"
#include "PS2Kbd.h"
#include "SimEvents.h"
#include "SimHost.h"
#include "SimPs2.h"
#include "TestSupport.h"

namespace ps2test {

// Every processed trace line, with waits for a line to appear.
class TraceLines : public testsupport::TraceCapture {
 public:
  size_t Assertions() const { return Count("ASSERT>"); }
};

// The information payload as the keyboard sends it.
std::vector<BYTE> InfoPayload(const tPS2KbdInfoFields& fields);

class Ps2Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens the link and waits until the answer to its information request has
  // been handled.
  void StartLink();
  // A corded keyboard on the port, the link open: the keyboard's record, or NULL.
  tDevice* StartWithCordedKeyboard();
  // Waits until `count` information or key records have been dispatched in all.
  bool WaitDispatched(size_t count);
  size_t Dispatched() const { return trace.Count("KestrelDispatchPs2KeyboardEvent - Exit."); }
  // The keyboard sends one information record; waits until it is handled.
  void Report();

  // The module's PS/2 devices in list order, and the first of a type (or NULL).
  std::vector<tDevice*> Ps2Devices();
  tDevice* Ps2Device(ULONG ulDeviceType);
  // A client for one event code of a device: registered with the module, bound
  // to a simulated client of the host.
  simhost::SimClient* Watch(tDevice* pDevice, ULONG ulEventCode);
  std::vector<ULONG> Received(simhost::SimClient* pClient);

  SimHost* host = nullptr;
  tKSMain ksMain{};
  TraceLines trace;
  size_t handlesBefore = 0;
  size_t worldHandles = 0;  // with the host up and the link closed
  double timeScale = 1.0;
  static constexpr double kMinTimeScale = 0.05;
  std::vector<simhost::SimClient*> clients;
};

}  // namespace ps2test
