// The host's fault switches, each as the situation it makes: a refused status
// registration, DeviceCreate answering nothing, a send-input the system refuses.
#include "SimRegistrations.h"
#include "VerbFunctions.h"

namespace kstrsim {

bool RunHostRefusesRegistration(ScenarioRun& run, const Step& step) {
  SimHostSetRegisterEventRefusal(run.host, (QDSTATUS)step.Number("status", QD_UNSUCCESSFULL));
  return true;
}

bool RunHostCreateFails(ScenarioRun& run, const Step& step) {
  SimHostRefuseCreates(run.host, (LONG)step.Number("times", 1));
  return true;
}

bool RunSendInputFails(ScenarioRun& run, const Step& step) {
  std::lock_guard<std::mutex> guard(run.host->inputLock);
  run.host->sendInputAnswer = (QDSTATUS)step.Number("status", QD_UNSUCCESSFULL);
  return true;
}

}  // namespace kstrsim
