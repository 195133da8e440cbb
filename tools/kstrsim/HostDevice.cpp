// Records a scenario enters in the host's list itself, as the module would after
// finding hardware: the host's DeviceCreate with the module's extension, the model
// from the product table, a parent, and DeviceShow unless the record stays hidden.
#include <cstring>

#include "DevicePaths.h"
#include "KestrelModule.h"
#include "ProductTable.h"

namespace kstrsim {

namespace {

constexpr ULONG kScenarioLockId = 0x10;

// What KestrelDeviceInit gives a fresh extension, for the fields the module reads
// before it has touched the record itself.
void InitExtension(tDevice* pDevice) {
  tKSTRDEVINFO* pInfo = KSTRDEVINFO(pDevice);
  if (pInfo == nullptr) return;
  pInfo->hDevice = INVALID_HANDLE_VALUE;
  memset(pInfo->LastReceiverEvent, 0xAA, sizeof(pInfo->LastReceiverEvent));
  pInfo->hDeviceStatusChangeEvent = ~0ull;
}

}  // namespace

bool HostDeviceCreate(ScenarioRun& run, WorldDevice& device, const Step& step) {
  unsigned first = run.NextSequence();
  ULONG type = (ULONG)step.Number("type", QD_DEVICETYPE_KEYBOARD);
  ULONG bus = (ULONG)step.Number("bus", QD_USB);
  tDevice* pDevice = SimDeviceCreate(kScenarioLockId, type, UMD_KESTREL, 0, 0, bus, KSTRDEVINFO_SIZE);
  if (pDevice == nullptr) return run.Fail(step, "a record for " + device.name, "the host's list is full");
  device.duid = pDevice->DUID;
  device.plugged = true;
  InitExtension(pDevice);
  bool ok = true;
  if (device.model != 0) {
    const tProductRow* pRow = ProductTableFindModel(device.model);
    ok = pRow != nullptr && SimDeviceSetInfo(pDevice, pRow) == QD_SUCCESS;
  }
  if (const Arg* parent = step.Keyword("parent")) {
    WorldDevice* pParent = run.Device(parent->text);
    ok = ok && pParent != nullptr && pParent->duid != 0 &&
         SimDeviceSetParent(UMD_KESTREL, pDevice, pParent->duid, 0) == QD_SUCCESS;
  }
  if (!step.Has("hidden")) {
    static const ULONG kNoFunctions[] = {QD_LAST_FUNCTION};
    static const ULONG kNoEvents[] = {QD_EVENT_LAST_EVENT};
    ok = ok && SimDeviceShow(pDevice, 0, UMD_KESTREL, kNoFunctions, kNoEvents) == QD_SUCCESS;
  }
  SimHostReleaseRemoveLock(run.host, UMD_KESTREL, pDevice);
  run.scenarioCalls.emplace_back(first, run.NextSequence() - 1);
  return ok || run.Fail(step, "a record for " + device.name, "the host refused its model, parent or showing");
}

bool HostDeviceUnplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  tDevice* pDevice = device.duid ? SimHostFindDevice(run.host, device.duid) : nullptr;
  if (pDevice == nullptr) return run.Fail(step, "removing " + device.name, device.name + " is not in the host's list");
  device.plugged = false;
  unsigned first = run.NextSequence();
  bool removed = SimDeviceRemove(UMD_KESTREL, pDevice, QD_REMOVE_INTERFACE_GONE);
  // The cleanup call inside is the host's own call into the module.
  run.scenarioCalls.emplace_back(first, first);
  if (!removed) return run.Fail(step, device.name + " removed", "the host could not remove it (a remove lock is held)");
  return true;
}

}  // namespace kstrsim
