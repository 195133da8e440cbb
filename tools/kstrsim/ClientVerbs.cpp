// Clients of the host: each has a name, answers what it receives as the scenario
// says, and registers for events of devices through the host's registration records.
#include <algorithm>

#include "VerbFunctions.h"

namespace kstrsim {

namespace {

// The device's record and the module's export, or a failure of the step.
tDevice* DeviceForCall(ScenarioRun& run, const Step& step, const std::string& name, const void* exportFn) {
  // The export pointer is tested for null here and not called; the caller makes the call itself,
  // between SimHostRecordBegin and SimHostRecordEnd.
  if (run.host->moduleState != SIM_MODULE_RUNNING || exportFn == nullptr) {
    run.Fail(step, "a call into the module", "the module is not running (load and init come first)");
    return nullptr;
  }
  // An unknown name, a device whose duid is still 0 and a duid the host no longer lists all end as
  // a null pDevice, so the three share one failure text.
  WorldDevice* device = run.Device(name);
  tDevice* pDevice = device && device->duid ? SimHostFindDevice(run.host, device->duid) : nullptr;
  if (pDevice == nullptr) run.Fail(step, "a registration on " + name, name + " is not in the host's list");
  return pDevice;
}

}  // namespace

// The answer is QD_SUCCESS unless answer= gives another status. It is kept in the client's record
// and handed to the host's client as well, so that the two agree from the start; RunAnswer keeps
// them in step later.
bool RunClient(ScenarioRun& run, const Step& step) {
  const std::string& name = step.Positional(0)->text;
  WorldClient& client = run.clients[name];
  client.name = name;
  client.client = simhost::ClientCreate(name);
  client.answer = (uint32_t)step.Number("answer", QD_SUCCESS);
  simhost::ClientSetDefaultAnswer(client.client, client.answer);
  return true;
}

// With once the answer is queued and the default stays as it was, in the record and in the host's
// client. Without it both copies of the default change together.
bool RunAnswer(ScenarioRun& run, const Step& step) {
  WorldClient& client = run.clients[step.Positional(0)->text];
  QDSTATUS answer = (QDSTATUS)step.Positional(1)->number;
  if (step.Has("once")) {
    simhost::ClientQueueAnswer(client.client, answer);
  } else {
    client.answer = answer;
    simhost::ClientSetDefaultAnswer(client.client, answer);
  }
  return true;
}

bool RunRegister(ScenarioRun& run, const Step& step) {
  WorldClient& client = run.clients[step.Positional(0)->text];
  const std::string& deviceName = step.Positional(1)->text;
  tDevice* pDevice = DeviceForCall(run, step, deviceName, (const void*)run.host->module.RegisterEvent);
  if (pDevice == nullptr) return false;
  std::vector<simhost::EventItemEntry> items;
  const Arg* events = step.Positional(2);
  for (int64_t code : events->numbers) {
    simhost::EventItemEntry item;
    item.code = (ULONG)code;
    item.flags = step.Has("sniffing") ? QD_EVENT_FLAG_SNIFFING : 0;
    items.push_back(item);
  }
  tHWEvent* pHWEvent = simhost::EventRegistrationCreate(run.host->pMainShare, 1u << UMD_KESTREL, items);
  if (pHWEvent == nullptr) return run.Fail(step, "a registration record", "the host's registration storage is full");
  simhost::ClientBind(client.client, pHWEvent);
  std::vector<uint32_t> codes(events->numbers.begin(), events->numbers.end());
  client.registrations.push_back({deviceName, pHWEvent, codes});
  // The host routes a client's registration itself: a device whose slot holds an
  // earlier registration of the code (a receiver's, the host's own) still reaches it.
  simhost::RouteAdd(pDevice->DUID, pHWEvent, std::vector<ULONG>(codes.begin(), codes.end()), nullptr);
  ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_TO_MODULE, "KestrelRegisterEvent",
                                 {pDevice->DUID, (ULONGLONG)(ULONG_PTR)pHWEvent}, client.name.c_str());
  QDSTATUS status = run.host->module.RegisterEvent(pDevice, pHWEvent);
  SimHostRecordEnd(run.host, seq, status);
  run.SetAnswer(step, status);
  return true;
}

bool RunUnregister(ScenarioRun& run, const Step& step) {
  WorldClient& client = run.clients[step.Positional(0)->text];
  const std::string& deviceName = step.Positional(1)->text;
  tDevice* pDevice = DeviceForCall(run, step, deviceName, (const void*)run.host->module.UnregisterEvent);
  if (pDevice == nullptr) return false;
  ULONG code = (ULONG)step.Positional(2)->number;
  for (WorldClient::Registration& reg : client.registrations) {
    auto it = std::find(reg.codes.begin(), reg.codes.end(), code);
    if (reg.device != deviceName || it == reg.codes.end()) continue;
    reg.codes.erase(it);
    simhost::RouteRemove(reg.record);
    if (!reg.codes.empty())
      simhost::RouteAdd(pDevice->DUID, reg.record, std::vector<ULONG>(reg.codes.begin(), reg.codes.end()), nullptr);
  }
  tEvent event = simhost::EventRecord(pDevice->posDevice, code);
  ULONG seq = SimHostRecordBegin(run.host, SIM_CALL_TO_MODULE, "KestrelUnregisterEvent", {pDevice->DUID, code},
                                 client.name.c_str());
  QDSTATUS status = run.host->module.UnregisterEvent(pDevice, &event);
  SimHostRecordEnd(run.host, seq, status);
  // The withdrawal emptied the module's slot of the code, whatever it answered: a
  // record with no code left is held by nobody, and the host's store takes it back.
  auto& registrations = client.registrations;
  for (auto it = registrations.begin(); it != registrations.end();) {
    if (it->device == deviceName && it->codes.empty()) {
      simhost::EventRegistrationFree(run.host->pMainShare, it->record);
      it = registrations.erase(it);
    } else {
      ++it;
    }
  }
  run.SetAnswer(step, status);
  return true;
}

}  // namespace kstrsim
