#include "WineDevices.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "SimHost.h"
#include "TestDriverClient.h"

namespace kstrsim {

namespace {

// Generous: Wine's device installation starts a device within a second or two.
constexpr DWORD kStartLimitMs = 20000;
// Composite nodes stand for the USB device above a receiver's two functions, or
// above a corded keyboard's filter; the platform's own DEVINSTs are small numbers.
constexpr DEVINST kCompositeBase = 0x4B000000u;
// The bus writes a collection's number as two hex digits of its device id.
constexpr uint32_t kLastCollection = 0xFF;

struct Bus {
  std::mutex lock;
  HANDLE control = INVALID_HANDLE_VALUE;
  std::vector<BusDevice> devices;
  // Plugs whose device the system may start and announce before it is in `devices`:
  // the module's parent query waits for them rather than miss the device.
  unsigned plugging = 0;
  std::condition_variable plugRecorded;
  // The DEVINST the module last asked about, by instance id in upper case.
  std::map<std::string, DEVINST> lastNumber;
  uint32_t nextCollection = 1;
};

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

std::string Upper(std::string text) {
  for (char& c : text) c = (char)std::toupper((unsigned char)c);
  return text;
}

// "KSTRBUS\VID_0D5A&PID_0A02&MI_03\K0005" -> "VID_0D5A&PID_0A02&MI_03\K0005".
std::string AfterBus(const std::string& instanceId) {
  size_t first = instanceId.find('\\');
  return first == std::string::npos ? std::string() : Upper(instanceId.substr(first + 1));
}

const BusDevice* FindLocked(Bus& bus, uint32_t id) {
  for (const BusDevice& device : bus.devices)
    if (device.id == id) return &device;
  return nullptr;
}

// The bus device behind an instance id: its own, or for the collection that the HID
// class made of one of its HID devices, "HID\" and the rest of that device's id.
const BusDevice* DeviceOfInstanceLocked(Bus& bus, const std::string& instanceId) {
  std::string wanted = Upper(instanceId);
  for (const BusDevice& device : bus.devices) {
    if (Upper(device.instanceId) == wanted) return &device;
    if (device.kind == KSTRTEST_KIND_HID_COLLECTION && wanted == "HID\\" + AfterBus(device.instanceId)) return &device;
  }
  return nullptr;
}

// As the simulated tree has it: a receiver's interface and its keyboard filter are
// the two functions of one composite device, a corded keyboard's filter the one
// function of its device, and a HID collection a child of its keyboard's filter.
CONFIGRET ParentOf(DEVINST node, DEVINST* pParent) {
  if (node >= kCompositeBase) return CR_NO_SUCH_DEVNODE;
  char instanceId[MAX_DEVICE_ID_LEN] = {};
  if (CM_Get_Device_IDA(node, instanceId, sizeof(instanceId), 0) != CR_SUCCESS) return CR_NO_SUCH_DEVNODE;
  Bus& bus = TheBus();
  std::unique_lock<std::mutex> guard(bus.lock);
  bus.lastNumber[Upper(instanceId)] = node;
  const BusDevice* device = DeviceOfInstanceLocked(bus, instanceId);
  if (device == nullptr && bus.plugging != 0) {
    bus.plugRecorded.wait_for(guard, std::chrono::milliseconds(kStartLimitMs), [&] { return bus.plugging == 0; });
    device = DeviceOfInstanceLocked(bus, instanceId);
  }
  if (device == nullptr) return CR_NO_SUCH_DEVNODE;
  switch (device->kind) {
    case KSTRTEST_KIND_RECEIVER:
    case KSTRTEST_KIND_KEYBOARD_FILTER:
      *pParent = kCompositeBase + device->group;
      return CR_SUCCESS;
    case KSTRTEST_KIND_HID_COLLECTION: {
      const BusDevice* filter = FindLocked(bus, device->parent);
      auto known = filter != nullptr ? bus.lastNumber.find(Upper(filter->instanceId)) : bus.lastNumber.end();
      if (known == bus.lastNumber.end()) return CR_NO_SUCH_DEVNODE;
      *pParent = known->second;
      return CR_SUCCESS;
    }
    default:
      return CR_NO_SUCH_DEVNODE;
  }
}

CONFIGRET WINAPI TreeGetParent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  SimHost* pHost = SimHostCurrent();
  ULONG seq = SimHostRecordBegin(pHost, SIM_CALL_TO_HOST, "CM_Get_Parent", {dnDevInst, ulFlags});
  CONFIGRET result = pdnDevInst == NULL ? CR_INVALID_POINTER
                     : ulFlags != 0     ? CR_INVALID_FLAG
                                        : ParentOf(dnDevInst, pdnDevInst);
  SimHostRecordEnd(pHost, seq, result);
  return result;
}

// The module asks for children and siblings of no node: nothing is found.
CONFIGRET WINAPI TreeNoNode(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  (void)dnDevInst, (void)ulFlags;
  return pdnDevInst == NULL ? CR_INVALID_POINTER : CR_NO_SUCH_DEVNODE;
}

void Forget(uint32_t id) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  for (auto it = bus.devices.begin(); it != bus.devices.end(); ++it)
    if (it->id == id) {
      bus.devices.erase(it);
      break;
    }
}

}  // namespace

void WineDevicesBegin() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  bus.devices.clear();
  bus.lastNumber.clear();
  bus.nextCollection = 1;
}

void WineDevicesEnd() {
  Bus& bus = TheBus();
  std::vector<BusDevice> left;
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    left = bus.devices;
  }
  // Children first, so that nothing is left without its parent.
  for (auto it = left.rbegin(); it != left.rend(); ++it) {
    std::string why;
    WineUnplug(it->id, true, &why);
  }
  std::lock_guard<std::mutex> guard(bus.lock);
  if (bus.control != INVALID_HANDLE_VALUE) KstrTestClose(bus.control);
  bus.control = INVALID_HANDLE_VALUE;
  bus.devices.clear();
  bus.lastNumber.clear();
}

HANDLE WineControl() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  if (bus.control == INVALID_HANDLE_VALUE) bus.control = KstrTestOpen();
  return bus.control;
}

std::string WineClientError(const char* what) {
  DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return std::string(what) + ": the test bus is not installed or not started";
  if (error == ERROR_TIMEOUT) return std::string(what) + ": the system did not get there in time";
  return std::string(what) + ": error " + std::to_string(error);
}

uint32_t WinePlug(uint32_t kind, uint32_t parent, uint32_t group, uint16_t productId,
                  const std::vector<uint8_t>& descriptor, std::string* why, const BeforeStart& beforeStart) {
  KSTRTEST_PLUG plug = {};
  plug.Kind = kind;
  plug.Parent = parent;
  plug.VendorId = kWineVendorId;
  plug.ProductId = productId;
  if (kind == KSTRTEST_KIND_HID_COLLECTION) {
    if (descriptor.size() > sizeof(plug.Descriptor)) {
      *why = "a report descriptor longer than the bus takes";
      return 0;
    }
    // A number of its own, so that the HID class names each collection apart.
    Bus& bus = TheBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    if (bus.nextCollection > kLastCollection) {
      *why = "more HID collections than the bus can name apart in one run";
      return 0;
    }
    plug.Collection = bus.nextCollection++;
    plug.DescriptorLength = (uint32_t)descriptor.size();
    memcpy(plug.Descriptor, descriptor.data(), descriptor.size());
  }
  uint32_t id = 0;
  HANDLE control = WineControl();
  if (control == INVALID_HANDLE_VALUE) {
    *why = WineClientError("the test bus's control device");
    return 0;
  }
  // The system may start the device and the module ask for its parent before the
  // plug request has even returned: the device is recorded by its instance id, which
  // the bus names at the plug, before the system can announce it to anyone who asks.
  Bus& bus = TheBus();
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    ++bus.plugging;
  }
  KSTRTEST_DEVICE_INFO info = {};
  bool plugged = KstrTestPlug(control, plug, &id);
  bool named = plugged && KstrTestQueryDevice(control, id, &info);
  std::string failure = plugged ? WineClientError("naming the plugged device") : WineClientError("plugging a device");
  {
    std::lock_guard<std::mutex> guard(bus.lock);
    if (named) {
      BusDevice device;
      device.id = id;
      device.kind = kind;
      device.parent = parent;
      device.group = group;
      device.instanceId.assign(info.InstanceId, strnlen(info.InstanceId, sizeof(info.InstanceId)));
      bus.devices.push_back(device);
    }
    --bus.plugging;
  }
  bus.plugRecorded.notify_all();
  bool ready = named && (!beforeStart || beforeStart(id, why));
  bool started = ready && KstrTestWaitStarted(control, id, kStartLimitMs) && KstrTestQueryDevice(control, id, &info);
  if (!started) {
    if (!named) *why = failure;
    if (ready) *why = WineClientError("starting the plugged device");
    if (plugged) KstrTestUnplug(control, id, TRUE);
    Forget(id);
    return 0;
  }
  std::lock_guard<std::mutex> guard(bus.lock);
  for (BusDevice& device : bus.devices)
    if (device.id == id)
      device.interfacePath.assign(info.InterfacePath, strnlen(info.InterfacePath, sizeof(info.InterfacePath)));
  return id;
}

bool WineUnplug(uint32_t id, bool surprise, std::string* why) {
  HANDLE control = WineControl();
  bool ok = KstrTestUnplug(control, id, surprise ? TRUE : FALSE) && KstrTestWaitGone(control, id, kStartLimitMs);
  if (!ok) *why = WineClientError(surprise ? "a surprise removal" : "an orderly removal");
  Forget(id);
  return ok;
}

bool WineBusDevice(uint32_t id, BusDevice* pDevice) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> guard(bus.lock);
  const BusDevice* found = FindLocked(bus, id);
  if (found != nullptr) *pDevice = *found;
  return found != nullptr;
}

void WineDevicesInstallTree(SimHost* pHost) {
  pHost->api.pCM_Get_Parent = TreeGetParent;
  pHost->api.pCM_Slot37 = (PVOID)TreeNoNode;
  pHost->api.pCM_Slot38 = (PVOID)TreeNoNode;
}

}  // namespace kstrsim
