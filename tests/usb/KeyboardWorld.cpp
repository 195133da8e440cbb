/*
 * Keeps a test in step with the keyboard's notification thread by watching the filter driver's
 * pending reads. StartKeyboard plugs and enumerates the keyboard and must come before Register,
 * which needs its record. The first registration and each pushed report then end in WaitNextRead,
 * which remembers the read it found in lastRead so that the next wait can tell a newer one from
 * it.
 */
#include "KeyboardWorld.h"

#include <chrono>
#include <thread>

#include "OrkaKstr.h"

namespace usbtest {

void KeyboardWorld::TearDown() {
  // Registrations go first, because each is still bound to a client that the next line destroys.
  UnregisterAll();
  for (simhost::SimClient* pClient : clients) simhost::ClientDestroy(pClient);
  clients.clear();
  // The filter is null when a test never plugged a keyboard, and then there is no driver to ask.
  if (kb.filter != nullptr) {
    EXPECT_EQ(simdrv::GuardViolations(Driver()), 0u) << "the driver wrote to a dead read";
  }
  FilterWorld::TearDown();
}

tDevice* KeyboardWorld::StartKeyboard(std::vector<simpnp::HidCollectionKind> kinds, bool withHid) {
  kb = PlugKeyboard(PRODUCT_PID_USB_CORDED_KEYBOARD, std::move(kinds));
  EnumerateFilters();
  if (withHid) EnumerateHid();
  keyboard = OnlyKeyboard();
  return keyboard;
}

simhost::SimClient* KeyboardWorld::Register(ULONG ulEventCode, QDSTATUS answer) {
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(host->pMainShare, 1u << UMD_KESTREL, {{ulEventCode}});
  simhost::SimClient* pClient = simhost::ClientCreate("client");
  simhost::ClientBind(pClient, pHWEvent);
  simhost::ClientSetDefaultAnswer(pClient, answer);
  registrations.emplace_back(pHWEvent, ulEventCode);
  clients.push_back(pClient);
  EXPECT_EQ(KestrelRegisterEvent(keyboard, pHWEvent), QD_SUCCESS);
  // The entry was added above, so a size of 1 means this registration is the first, also after
  // UnregisterAll has emptied the list.
  if (registrations.size() == 1) {
    EXPECT_TRUE(WaitNextRead());
  }
  return pClient;
}

void KeyboardWorld::UnregisterAll() {
  for (auto& [pHWEvent, ulCode] : registrations) {
    tEvent withdrawal = simhost::EventRecord(keyboard->posDevice, ulCode);
    KestrelUnregisterEvent(keyboard, &withdrawal);
    simhost::ClientUnbind(pHWEvent);
    simhost::EventRegistrationFree(host->pMainShare, pHWEvent);
  }
  registrations.clear();
}

// A read the thread issued after the last one seen, still waiting for its report:
// the thread is done with everything before it.
bool KeyboardWorld::WaitNextRead() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testsupport::kWaitLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const simdrv::Request& request : simdrv::Pending(Driver())) {
      // The read seen last time may still be pending; its io is what tells it from the one issued
      // after it.
      if (simdrv::RequestCode(request) != KBDFLT_IOCTL_READ || request.io == lastRead.io) continue;
      if (simdrv::RequestInput(request).size() != KBDFLT_KEY_REPORT_SIZE) continue;
      lastRead = request;
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

void KeyboardWorld::Push(BYTE id, BYTE data0, BYTE data1, BYTE data2) {
  EXPECT_TRUE(simpnp::PushKeyReport(kb.filter, simpnp::MakeKeyReport(id, data0, data1, data2)));
  EXPECT_TRUE(WaitNextRead());
}

std::vector<std::string> KeyboardWorld::Inputs() const {
  std::vector<std::string> texts;
  for (const SimSystemInput& input : SimHostSystemInputs(host)) texts.push_back(SimSystemInputText(input));
  return texts;
}

std::vector<ULONG> KeyboardWorld::EventData(simhost::SimClient* pClient) {
  return simhost::ClientReceivedData(pClient);
}

}  // namespace usbtest
