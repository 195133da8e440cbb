// The real module, loaded by name through the host: its life cycle as the host
// drives it, and what it asks of the host on the way.
#include "KestrelAtomic.h"
#include "SimHostFixture.h"

namespace {

bool WorkItemListIdle(SimHost* host) { return SimWorkItemCount(&host->pMainShare->WorkItemList) == 0; }

}  // namespace

using SimRealModuleTest = SimHostTest;

TEST_F(SimRealModuleTest, MainProcessRunsTheControlCodesAndExitsCleanly) {
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  EXPECT_NE(host->hWindowThread, nullptr);

  // The fill pattern differs from both expected answers, so a query that left either element
  // unwritten would fail.
  ULONG query[2] = {0xAAAAAAAA, 0xAAAAAAAA};
  EXPECT_TRUE(SimHostControl(host, QD_CONTROL_QUERY, query));
  EXPECT_EQ(query[0], 0u);
  EXPECT_EQ(query[1], 1u);
  for (LONG code : {QD_CONTROL_RESUME, QD_CONTROL_SUSPEND, QD_CONTROL_DISCONNECT, QD_CONTROL_CONNECT,
                    QD_CONTROL_REFRESH})
    EXPECT_TRUE(SimHostControl(host, code, nullptr)) << code;
  // An unknown code has to return false and leave the caller's buffer as it was.
  ULONG untouched[2] = {0x55555555, 0x55555555};
  EXPECT_FALSE(SimHostControl(host, 6, untouched));
  EXPECT_FALSE(SimHostControl(host, -1, untouched));
  EXPECT_EQ(untouched[0], 0x55555555u);
  EXPECT_EQ(untouched[1], 0x55555555u);

  EXPECT_TRUE(SimHostExitModule(host));
  EXPECT_EQ(host->moduleState, SIM_MODULE_EXITED);
  EXPECT_EQ(host->hWindowThread, nullptr);
  // After the exit no lock taken on a device is still held and no device is left in the host.
  EXPECT_TRUE(SimHostLeakedLocks(host).empty());
  EXPECT_EQ(SimHostDeviceCount(host), 0u);
}

TEST_F(SimRealModuleTest, ClientProcessIsRefusedAndItsWindowThreadEnds) {
  SimHostConfig config;
  config.ulProcessType = PROCESS_CLIENT;
  // SetUp has already made a host with the default configuration; CreateHost destroys it before
  // making this one.
  CreateHost(config);
  ASSERT_TRUE(SimHostLoadModule(host));
  EXPECT_FALSE(SimHostInitModule(host));
  EXPECT_EQ(host->moduleState, SIM_MODULE_REFUSED);
  EXPECT_EQ(host->hWindowThread, nullptr);
  // A refused module queues nothing.
  EXPECT_TRUE(WorkItemListIdle(host));
  // The refusal has to come before the module asks the host for anything, so no call in that
  // direction is recorded.
  std::vector<SimCall> toHost;
  for (const SimCall& call : SimHostCalls(host))
    if (call.direction == SIM_CALL_TO_HOST) toHost.push_back(call);
  EXPECT_TRUE(toHost.empty());
}

TEST_F(SimRealModuleTest, LifeCycleRunsWithEveryOperationSlotLeftNull) {
  // Made first, since creating a device goes through one of the slots that are cleared next.
  ASSERT_NE(NewKeyboard(), nullptr);
  // Treats the function table as an array of pointers. Entries 0 to 2 stay, and those from 3 up to
  // DEVMGR_API_SLOTS - 1 become null, so the module has to test a slot before calling it.
  PVOID* slots = reinterpret_cast<PVOID*>(&Api());
  for (size_t slot = 3; slot < DEVMGR_API_SLOTS; ++slot) slots[slot] = nullptr;
  // Drops what was recorded while the keyboard was made, so that the closing loop judges the
  // module's life cycle alone.
  SimRecordClear(&host->recorder);
  ASSERT_TRUE(SimHostLoadModule(host));
  ASSERT_TRUE(SimHostInitModule(host));
  for (LONG code : {QD_CONTROL_DISCONNECT, QD_CONTROL_CONNECT, QD_CONTROL_REFRESH})
    EXPECT_TRUE(SimHostControl(host, code, nullptr)) << code;
  EXPECT_TRUE(SimHostExitModule(host));
  EXPECT_EQ(host->hWindowThread, nullptr);
  // Nothing could be asked of the host, so the device is still there.
  EXPECT_EQ(SimHostDeviceCount(host), 1u);
  for (const SimCall& call : SimHostCalls(host)) EXPECT_NE(call.direction, SIM_CALL_TO_HOST) << call.operation;
}
