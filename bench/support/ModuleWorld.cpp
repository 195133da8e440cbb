#include "ModuleWorld.h"

#include <chrono>
#include <thread>

#include "KestrelDevice.h"
#include "ProductTable.h"
#include "SimKeyboardFilter.h"
#include "SimReceiver.h"
#include "SimRegistrations.h"
#include "kwin32/testing.h"

namespace benchworld {

namespace {
// 64 receivers with their keyboards and as many corded keyboards besides.
constexpr ULONG kCapacity = 256;
}  // namespace

// Polls the filter's pending requests and yields between looks; a pending read does not count
// while key notifications are off. Gives up with false after kLimitMs.
bool WaitKeyRead(simpnp::KeyboardFilter* filter) {
  simdrv::Driver* driver = simpnp::KeyboardFilterDriver(filter);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    if (simpnp::KeyNotificationsOn(filter))
      for (const simdrv::Request& request : simdrv::Pending(driver))
        if (simdrv::RequestCode(request) == SIM_KBDFLT_IOCTL_READ) return true;
    std::this_thread::yield();
  }
  return false;
}

ModuleWorld::~ModuleWorld() {
  if (host != nullptr) {
    // The last withdrawal from a keyboard stops its thread; the exit removes the
    // devices, which stops the rest.
    for (const Registration& r : registrations_) SimHostUnregisterEvent(host, r.pDevice, r.pHWEvent);
    // The module may not be running here: the world can be started without it, and loading or
    // initialising it can fail.
    if (host->moduleState == SIM_MODULE_RUNNING) SimHostExitModule(host);
    SimHostDestroy(host);
  }
  // Clients are bound to registrations of the host, so they are destroyed only after the host is
  // gone.
  for (const Registration& r : registrations_) simhost::ClientDestroy(r.pClient);
  simpnp::Reset();
}

// Stops at the first failure and cleans up nothing itself; the destructor copes with a missing
// host or module.
bool ModuleWorld::Start(bool withModule) {
  simpnp::Reset();
  SimHostConfig config;
  config.ulCapacity = kCapacity;
  // As a real host does.
  config.bHidSupport = TRUE;
  host = SimHostCreate(&config);
  if (host == nullptr) return false;
  usb = simpnp::AddUsbAncestors();
  if (!withModule) return true;
  return SimHostLoadModule(host) && SimHostInitModule(host);
}

void ModuleWorld::AddPairedReceivers(int count) {
  for (int i = 0; i < count; ++i) {
    receivers.push_back(simpnp::AddUsbReceiver(usb.hub));
    simrcv::Pair(receivers.back().receiverInterface, PRODUCT_SUBID_CORDLESS_KEYBOARD_A);
  }
}

void ModuleWorld::AddCordedKeyboards(int count) {
  simpnp::UsbDeviceOptions options;
  options.productId = PRODUCT_PID_USB_CORDED_KEYBOARD;
  for (int i = 0; i < count; ++i) keyboards.push_back(simpnp::AddUsbKeyboard(usb.hub, options));
}

bool ModuleWorld::Refresh() { return SimHostControl(host, QD_CONTROL_REFRESH, nullptr) != FALSE; }

bool ModuleWorld::Settle() { return kwin32::WaitThreadsSettled(kLimitMs); }

std::vector<tDevice*> ModuleWorld::Devices(ULONG ulDeviceType) const {
  std::vector<tDevice*> found;
  for (tDevice* pDevice : SimHostDevices(host))
    if (IS_UMD_CREATED(pDevice, UMD_KESTREL) && pDevice->DeviceType == ulDeviceType) found.push_back(pDevice);
  return found;
}

// A failed registration returns before a client is made, so registrations_ holds complete entries
// only.
bool ModuleWorld::AddClient(tDevice* pDevice, ULONG ulEventCode) {
  tHWEvent* pHWEvent = nullptr;
  if (SimHostRegisterEvent(host, pDevice, {{ulEventCode}}, nullptr, &pHWEvent) != QD_SUCCESS || pHWEvent == nullptr)
    return false;
  simhost::SimClient* pClient = simhost::ClientCreate("bench client");
  simhost::ClientSetDefaultAnswer(pClient, QD_MORE_PROCESSING_REQUIRED);
  simhost::ClientBind(pClient, pHWEvent);
  registrations_.push_back({pDevice, pHWEvent, pClient});
  return true;
}

// Stops at the first failure; clients added until then stay registered until the destructor. With
// 32 paired receivers found, success means 64 clients.
bool ModuleWorld::AddClientsEverywhere() {
  for (tDevice* pKeyboard : Devices(QD_DEVICETYPE_KEYBOARD))
    if (!AddClient(pKeyboard, QD_EVENT_KEYBOARD_KEY)) return false;
  for (tDevice* pReceiver : Devices(QD_DEVICETYPE_RECEIVER))
    if (!AddClient(pReceiver, QD_EVENT_RECEIVER_STATUS)) return false;
  return true;
}

void ModuleWorld::ForgetCalls() { SimRecordClear(&host->recorder); }

const char* ModuleWorld::StartKeyboardWithKeyClient() {
  if (!Start()) return "no module in the host";
  AddCordedKeyboards(1);
  std::vector<tDevice*> found;
  if (Refresh()) found = Devices(QD_DEVICETYPE_KEYBOARD);
  if (found.size() != 1 || !AddClient(found[0], QD_EVENT_KEYBOARD_KEY) || !WaitKeyRead(keyboards[0].filter))
    return "no keyboard thread";
  return nullptr;
}

}  // namespace benchworld
