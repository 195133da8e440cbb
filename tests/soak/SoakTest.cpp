// 64 devices (16 receivers with their keyboards, 31 corded USB keyboards and a PS/2
// keyboard) in one world for a number of rounds: keys, roller turns and status
// records stream in while receivers pair new keyboards, keyboards leave in order or
// by surprise and come back, and two more threads refresh and announce
// configuration changes. At the end every device is gone, nothing is left behind
// (the runner's end: locks, handles, threads; here also registrations, preparsed
// data and keys held in the system) and the host's list is empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KestrelCodes.h"
#include "ScenarioParser.h"
#include "ScenarioRun.h"
#include "Settle.h"
#include "SimEvents.h"
#include "SimPnp.h"

namespace {

constexpr int kReceivers = 16;
constexpr int kCordedKeyboards = 31;
constexpr int kDefaultRounds = 1;
constexpr unsigned kSettleLimitMs = 120000;
constexpr int kSettles = 100;

int Rounds() {
  const char* text = getenv("KESTREL_SOAK_ROUNDS");
  int rounds = text != nullptr ? atoi(text) : 0;
  return rounds > 0 ? rounds : kDefaultRounds;
}

std::string N(const char* prefix, int i) { return prefix + std::to_string(i); }

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    run.file = "soak";
    run.options.quiet = true;
    run.options.settleLimitMs = kSettleLimitMs;
    preparsedBefore = SimHostLivePreparsedData();
    ASSERT_TRUE(kstrsim::BeginRun(run));
  }

  // One scenario line; false (with the runner's account) when it failed.
  bool Step(const std::string& line) {
    kstrsim::Step step;
    kstrsim::ParseError error;
    if (!kstrsim::ParseLine(kstrsim::Verbs(), state, line, ++lineNumber, &step, &error)) {
      ADD_FAILURE() << line << ": " << error.what;
      return false;
    }
    if (step.verb == nullptr || kstrsim::RunStep(run, step)) return true;
    ADD_FAILURE() << line << ": expected " << run.failure.expected << ", instead " << run.failure.instead;
    return false;
  }

  bool Settle() { return Step("settle"); }

  std::vector<tDevice*> OwnDevices() {
    std::vector<tDevice*> own;
    for (tDevice* pDevice : SimHostDevices(run.host))
      if (IS_UMD_CREATED(pDevice, UMD_KESTREL)) own.push_back(pDevice);
    return own;
  }

  // The host's own callers: a refresh of the module and a configuration change
  // announced to every window, on threads of their own (joined however the test
  // leaves the round).
  std::vector<std::jthread> StartHostThreads() {
    std::vector<std::jthread> threads;
    SimHost* host = run.host;
    threads.emplace_back([host] { SimHostControl(host, QD_CONTROL_REFRESH, nullptr); });
    threads.emplace_back([host] {
      simpnp::BroadcastConfigChanged();
      SimHostControl(host, QD_CONTROL_REFRESH, nullptr);
    });
    return threads;
  }

  kstrsim::ScenarioRun run;
  kstrsim::ParseState state;
  int lineNumber = 0;
  size_t preparsedBefore = 0;
  std::vector<std::string> receiverKeyboards = std::vector<std::string>(kReceivers);
};

TEST_F(Soak, DevicesComeAndGoWhileTheyReportAndTheHostRefreshes) {
  const int rounds = Rounds();
  // The PS/2 keyboard is on its port before the module starts, as on a real machine.
  ASSERT_TRUE(Step("ps2-keyboard P0") && Step("plug P0") && Step("load") && Step("init"));
  for (int i = 0; i < kReceivers; ++i) {
    receiverKeyboards[i] = N("K", i) + "v0";
    ASSERT_TRUE(Step("receiver " + N("R", i) + " keyboard=" + receiverKeyboards[i] + " keyboard-model=cordless-a"));
  }
  for (int j = 0; j < kCordedKeyboards; ++j) ASSERT_TRUE(Step("keyboard " + N("U", j)));
  for (const char* client : {"client CK", "client CW", "client CS", "client CR"}) ASSERT_TRUE(Step(client));
  for (int i = 0; i < kReceivers; ++i) ASSERT_TRUE(Step("plug " + N("R", i)));
  for (int j = 0; j < kCordedKeyboards; ++j) ASSERT_TRUE(Step("plug " + N("U", j)));
  ASSERT_TRUE(Settle() && Step("refresh") && Settle());
  // The PS/2 keyboard answers on the world's timer, which a settled world may not
  // have reached yet.
  for (int i = 0; i < kSettles && OwnDevices().size() < 64u; ++i) ASSERT_TRUE(Settle());
  for (const auto& [name, device] : run.devices) EXPECT_NE(device.duid, 0u) << name << " is not in the host's list";
  ASSERT_EQ(OwnDevices().size(), 64u);
  // The runner keeps every registration to its end, and the host has room for
  // SIM_EVENT_RECORDS of them and SIM_EVENT_ITEMS event codes: a keyboard that came
  // back is registered again (its first registration starts its key thread) only
  // while there is room. Every fourth keyboard's client also takes roller turns.
  size_t items = 0;
  auto registerKeyboard = [&](int j) {
    bool roller = j % 4 == 3;
    if (items + 3 > std::min<size_t>(SIM_EVENT_RECORDS, SIM_EVENT_ITEMS)) return true;
    items += roller ? 2 : 1;
    return Step("register CK " + N("U", j) + (roller ? " key,roller" : " key"));
  };
  for (int j = 0; j < kCordedKeyboards; ++j) ASSERT_TRUE(registerKeyboard(j));
  for (int i = 0; i < kReceivers; i += kReceivers / 4) {
    items += 2;
    ASSERT_TRUE(Step("register CR " + N("R", i) + " receiver-status") &&
                Step("register CS " + receiverKeyboards[i] + " status"));
  }
  ++items;
  ASSERT_TRUE(Step("register CS P0 status"));

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::jthread> hostThreads = StartHostThreads();
    for (int j = 0; j < kCordedKeyboards; ++j)
      ASSERT_TRUE(Step("press " + N("U", j) + " mute") &&
                  Step("roller " + N("U", j) + " " + std::to_string(60 * (j % 5 - 2))) &&
                  Step("release " + N("U", j) + " mute"));
    for (int i = 0; i < kReceivers; ++i)
      ASSERT_TRUE(Step("receiver-state " + N("R", i) + " battery=" + std::to_string((round + i) % 8) +
                       " channel=" + std::to_string(round % 2) + " activity=" + std::to_string(i % 2)));
    ASSERT_TRUE(Step("ps2-state P0 battery=" + std::to_string(round % 8)));
    // A quarter of the receivers pair another keyboard; a quarter of the corded
    // keyboards leave in order and a quarter without warning, a key held on some.
    for (int i = round % 4; i < kReceivers; i += 4) {
      receiverKeyboards[i] = N("K", i) + "v" + std::to_string(round + 1);
      ASSERT_TRUE(Step("pair " + N("R", i) + " keyboard=" + receiverKeyboards[i]));
    }
    for (int j = 0; j < kCordedKeyboards; ++j) {
      if (j % 4 == 0) {
        ASSERT_TRUE(Step("press " + N("U", j) + " volume-up") && Step("unplug " + N("U", j)));
      } else if (j % 4 == 1) {
        ASSERT_TRUE(Step("press " + N("U", j) + " volume-down") && Step("surprise-unplug " + N("U", j)));
      }
    }
    std::vector<std::jthread> moreHostThreads = StartHostThreads();
    ASSERT_TRUE(Settle());
    for (int j = 0; j < kCordedKeyboards; ++j) {
      if (j % 4 < 2) {
        ASSERT_TRUE(Step("plug " + N("U", j)));
      }
    }
    for (std::jthread& thread : hostThreads) thread.join();
    for (std::jthread& thread : moreHostThreads) thread.join();
    ASSERT_TRUE(Settle() && Step("refresh") && Settle());
    for (int j = 0; j < kCordedKeyboards; ++j) {
      if (j % 8 == 0) {
        ASSERT_TRUE(registerKeyboard(j));
      }
    }
    EXPECT_EQ(OwnDevices().size(), 64u);
  }

  for (int i = 0; i < kReceivers; ++i) ASSERT_TRUE(Step("unplug " + N("R", i)));
  for (int j = 0; j < kCordedKeyboards; ++j) ASSERT_TRUE(Step("unplug " + N("U", j)));
  // The PS/2 port tells nothing of a keyboard that went: the scan of the next
  // configuration change finds it silent and removes it after its wait.
  ASSERT_TRUE(Step("unplug P0") && Settle() && Step("refresh") && Step("config-change") && Settle());
  for (int i = 0; i < kSettles && !SimHostDevices(run.host).empty(); ++i) ASSERT_TRUE(Settle());
  for (tDevice* pDevice : SimHostDevices(run.host))
    ADD_FAILURE() << "left in the host's list: " << run.NameOfDuid(pDevice->DUID) << " (type " << pDevice->DeviceType
                  << ", bus " << pDevice->BusType << ")";
  SimKeyBalance keys = SimHostKeyBalance(run.host);
  EXPECT_TRUE(keys.down.empty()) << keys.down.size()
                                 << " key(s) still down, the first: " << (keys.down.empty() ? "" : keys.down.front());
  EXPECT_TRUE(keys.unpressed.empty()) << keys.unpressed.size() << " release(s) without a press";
  EXPECT_EQ(SimHostLivePreparsedData(), preparsedBefore);
  ASSERT_TRUE(Step("exit"));
  EXPECT_TRUE(kstrsim::EndRun(run)) << "expected " << run.failure.expected << ", instead " << run.failure.instead;
}

}  // namespace
