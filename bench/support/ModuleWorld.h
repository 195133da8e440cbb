// The loaded module in a simulated host, with as many receivers and USB keyboards
// as a benchmark wants, found by a refresh as the host's own would be, and clients
// on them. The same world stands without the module for a reference.
#pragma once
#include <vector>

#include "SimEvents.h"
#include "SimHost.h"
#include "SimPnp.h"

namespace benchworld {

// Long enough for any wait that ends at all, on a loaded machine too.
constexpr DWORD kLimitMs = 60000;

// Until the keyboard's thread has its key notifications on and a read pending: a
// report pushed before that would be dropped by the filter.
bool WaitKeyRead(simpnp::KeyboardFilter* filter);

class ModuleWorld {
 public:
  ModuleWorld() = default;
  ModuleWorld(const ModuleWorld&) = delete;
  ModuleWorld& operator=(const ModuleWorld&) = delete;
  ~ModuleWorld();

  // A fresh tree and host (with HID support and room for every device), and the
  // module loaded and initialised when asked for; false when any of it failed.
  bool Start(bool withModule = true);
  // Receivers under the hub, each paired with a cordless keyboard; corded keyboards.
  void AddPairedReceivers(int count);
  void AddCordedKeyboards(int count);
  // One QD_CONTROL_REFRESH on this thread, as the host sends it.
  bool Refresh();
  // Until every thread of the layer sleeps without a time limit and nothing was
  // signalled since: the module has nothing left to do.
  static bool Settle();
  std::vector<tDevice*> Devices(ULONG ulDeviceType) const;
  // A client registered through the host for one event code on the device, which
  // answers "not consumed"; a keyboard's first registration starts its thread.
  bool AddClient(tDevice* pDevice, ULONG ulEventCode);
  // Clients on every device: key events on the keyboards, status on the receivers.
  bool AddClientsEverywhere();
  // Started with the module and one corded keyboard whose key client is registered and
  // whose thread has a read pending; nullptr then, else what was missing.
  const char* StartKeyboardWithKeyClient();
  // The calls the host recorded so far, which a long run would pile up.
  void ForgetCalls();

  SimHost* host = nullptr;
  simpnp::UsbAncestors usb;
  std::vector<simpnp::UsbReceiver> receivers;
  std::vector<simpnp::UsbKeyboard> keyboards;

 private:
  struct Registration {
    tDevice* pDevice;
    tHWEvent* pHWEvent;
    simhost::SimClient* pClient;
  };
  std::vector<Registration> registrations_;
};

}  // namespace benchworld
