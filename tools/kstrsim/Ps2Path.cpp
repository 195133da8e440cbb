// The PS/2 devices of a scenario's world: the one PS/2 port with its i8042 filter
// driver, and the keyboard on it (a corded keyboard, or a receiver with its
// cordless keyboard). PS/2 has no plug-and-play broadcasts: the module learns of
// the keyboard from its information records and from the PS/2 scan.
#include "Ps2Path.h"

#include "KestrelModule.h"
#include "ProductTable.h"
#include "SimPs2.h"

namespace kstrsim {

namespace {

// The product row of a device's model, or of its kind's default model.
const tProductRow* RowOf(const WorldDevice& device) {
  ULONG model = device.model;
  if (model == 0)
    model = device.kind == NameKind::Ps2Keyboard   ? PRODUCT_MODEL_PS2_CORDED_KEYBOARD
            : device.kind == NameKind::Ps2Receiver ? PRODUCT_MODEL_PS2_RECEIVER
                                                   : PRODUCT_MODEL_PS2_CORDLESS_KEYBOARD;
  return ProductTableFindModel(model);
}

bool PortTaken(const ScenarioRun& run, const WorldDevice& device) {
  for (const auto& [name, other] : run.devices)
    if (&other != &device && other.plugged && other.kind != NameKind::Ps2PairedKeyboard &&
        (other.kind == NameKind::Ps2Keyboard || other.kind == NameKind::Ps2Receiver))
      return true;
  return false;
}

bool IsModuleDevice(const tDevice* pDevice, ULONG ulDeviceType) {
  return pDevice->BusType == QD_PS2 && pDevice->DeviceType == ulDeviceType && IS_UMD_CREATED(pDevice, UMD_KESTREL);
}

bool Claimed(const ScenarioRun& run, uint64_t duid) {
  for (const auto& [name, device] : run.devices)
    if (device.duid == duid) return true;
  return false;
}

}  // namespace

USHORT Ps2ReportedSubModel(ULONG ulSubId) {
  // The keyboard numbers sub-models as the module's renumbering undoes.
  if (ulSubId >= 0xA0) return (USHORT)(ulSubId - 0x40);
  if (ulSubId >= 0x40) return (USHORT)(ulSubId - 0x20);
  return (USHORT)ulSubId;
}

bool Ps2Plug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  if (PortTaken(run, device)) return run.Fail(step, "plugging " + device.name, "the PS/2 port is taken");
  const tProductRow* pRow = RowOf(device);
  if (pRow == nullptr) return run.Fail(step, "plugging " + device.name, "its model is not in the product table");
  simps2::Install();
  if (device.kind == NameKind::Ps2Keyboard) {
    simps2::AttachCorded((USHORT)pRow->ulModelID, (USHORT)(pRow->ulSubID - 0x100));
  } else {
    WorldDevice* keyboard = run.Device(device.partner);
    const tProductRow* pKeyboardRow = keyboard != nullptr ? RowOf(*keyboard) : nullptr;
    if (pKeyboardRow == nullptr)
      return run.Fail(step, "plugging " + device.name, "its keyboard's model is not in the product table");
    simps2::AttachReceiver((USHORT)pRow->ulModelID, Ps2ReportedSubModel(pKeyboardRow->ulSubID));
    keyboard->plugged = true;
  }
  device.plugged = true;
  // A keyboard plugged while the module runs introduces itself.
  if (run.host->moduleState == SIM_MODULE_RUNNING) simps2::SendInfo();
  return true;
}

bool Ps2Unplug(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)step;
  simps2::Detach();
  device.plugged = false;
  if (WorldDevice* keyboard = run.Device(device.partner)) keyboard->plugged = false;
  return true;
}

// The receiver's fields as its status word carries them: the lock protocol bits
// count with bit 7, the secure state and activity with bit 15.
bool Ps2ReceiverState(ScenarioRun& run, WorldDevice& device, const Step& step) {
  (void)run;
  (void)device;
  if (const Arg* record = step.Keyword("record")) {
    simps2::SendRecord(2, record->bytes);
    return true;
  }
  ULONG status = 0;
  if (step.Has("lock")) status |= 0x80 | (step.Number("lock", 0) ? 0x08 : 0);
  if (step.Number("lock-request", 0)) status |= 0x80 | 0x02;
  if (step.Has("secured") || step.Has("activity"))
    status |= 0x8000 | (step.Number("secured", 0) ? 0x100 : 0) | (step.Number("activity", 0) ? 0x800 : 0);
  simps2::SetStatus(status);
  if (step.Has("battery")) simps2::SetBattery((ULONG)step.Number("battery", 0));
  if (step.Has("channel")) simps2::SetChannel((ULONG)step.Number("channel", 0));
  if (step.Has("flock")) simps2::SetFLock((ULONG)step.Number("flock", 0));
  simps2::SendInfo();
  return true;
}

bool Ps2Key(ScenarioRun& run, WorldDevice& device, const Step& step) {
  if (!device.plugged) return run.Fail(step, "a key of " + device.name, "it is not plugged");
  if (!simps2::SendScanCode(step.Positional(1)->bytes))
    return run.Fail(step, "a PS/2 key", "an optional E0 or E1 and one scan code (its break code has bit 7 set)");
  return true;
}

bool Ps2Roller(ScenarioRun& run, WorldDevice& device, const Step& step) {
  if (!device.plugged) return run.Fail(step, "a roller turn of " + device.name, "it is not plugged");
  if (!simps2::SendRoller((int)step.Positional(1)->number))
    return run.Fail(step, "a PS/2 roller turn", "one event carries -8..7 steps");
  return true;
}

simdrv::Driver* Ps2Driver(ScenarioRun& run, WorldDevice& device) {
  (void)run, (void)device;
  return simps2::FilterDriver();
}

void Ps2Destroy(ScenarioRun& run, WorldDevice& device) {
  (void)run;
  (void)device;
  simps2::Reset();
}

void Ps2Locate(ScenarioRun& run, WorldDevice& device) {
  if (device.duid != 0 || run.host == nullptr) return;
  const tProductRow* pRow = RowOf(device);
  WorldDevice* partner = run.Device(device.partner);
  for (tDevice* pDevice : SimHostDevices(run.host)) {
    if (Claimed(run, pDevice->DUID)) continue;
    bool match = false;
    switch (device.kind) {
      case NameKind::Ps2Keyboard:
        match = IsModuleDevice(pDevice, QD_DEVICETYPE_KEYBOARD) && pDevice->ParentDUID == ~0ull;
        break;
      case NameKind::Ps2Receiver:
        match = IsModuleDevice(pDevice, QD_DEVICETYPE_RECEIVER);
        break;
      default:
        match = IsModuleDevice(pDevice, QD_DEVICETYPE_KEYBOARD) && partner != nullptr && partner->duid != 0 &&
                pDevice->ParentDUID == partner->duid && pRow != nullptr && pDevice->Model == pRow->ulDeviceModel;
        break;
    }
    if (match) {
      device.duid = pDevice->DUID;
      return;
    }
  }
}

}  // namespace kstrsim
