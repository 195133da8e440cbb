// A fresh host per test, destroyed afterwards even when the test failed.
#pragma once
#include <gtest/gtest.h>

#include "SimHost.h"

class SimHostTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateHost(SimHostConfig{}); }
  void TearDown() override { DestroyHost(); }

  void CreateHost(const SimHostConfig& config);
  void DestroyHost();
  tDevMgrApi& Api() { return host->api; }

  // A device of this module, created through the slot with its lock given back,
  // so that it can be removed.
  tDevice* NewKeyboard(ULONG ulBus = QD_USB);

  SimHost* host = nullptr;
};
