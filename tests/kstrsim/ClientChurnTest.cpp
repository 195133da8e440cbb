// Clients that come and go in one run: each withdrawal frees its registration's
// record in the host, so a long run never fills the host's registration store.
#include <gtest/gtest.h>

#include <string>

#include "ScenarioParser.h"
#include "ScenarioRun.h"

using namespace kstrsim;

TEST(KstrsimClients, ManyClientsComingAndGoingNeverFillTheRegistrationStore) {
  constexpr int kClients = SIM_EVENT_RECORDS;  // two records each
  std::string text =
      "load\n"
      "init\n"
      "host-device K1 type=keyboard bus=usb\n"
      "host-device P1 type=keyboard bus=ps2\n";
  for (int n = 0; n < kClients; ++n) {
    std::string client = "C" + std::to_string(n);
    text += "client " + client + "\n";
    text += "register " + client + " P1 key,roller\n";
    text += "register " + client + " K1 status\n";
    text += "unregister " + client + " P1 key\n";
    text += "unregister " + client + " P1 roller\n";
    text += "unregister " + client + " K1 status\n";
  }
  text += "exit\n";
  Scenario scenario;
  ParseError error;
  ASSERT_TRUE(ParseScenario(Verbs(), "churn.kss", text, &scenario, &error)) << error.line << ": " << error.what;

  ScenarioRun run;
  run.file = "churn.kss";
  run.options.quiet = true;
  ASSERT_TRUE(BeginRun(run));
  size_t recordsBefore = simhost::EventRegistrationCount(run.host->pMainShare);
  bool ok = true;
  for (const Step& step : scenario.steps) {
    ok = RunStep(run, step);
    if (!ok) break;
  }
  EXPECT_TRUE(ok) << "line " << run.failure.line << ": " << run.failure.expected << " / " << run.failure.instead;
  EXPECT_EQ(simhost::EventRegistrationCount(run.host->pMainShare), recordsBefore);
  EXPECT_TRUE(EndRun(run)) << run.failure.instead;
}
