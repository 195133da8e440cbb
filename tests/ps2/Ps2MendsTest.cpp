// The channel-0 command on the worker thread, and the link stopped under a
// running command.
#include <thread>

#include "KestrelAtomic.h"
#include "Kestrel.h"
#include "ProductTable.h"
#include "Ps2Fixture.h"
#include "TestSupport.h"
#include "WndWorkItem.h"

namespace ps2test {
namespace {

constexpr ULONG kLocked = 0x80 | 0x08;
constexpr ULONG kUserActive = 0x8000 | 0x0800;

class Ps2ChannelZeroTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    simps2::AttachReceiver(PRODUCT_PS2_MODEL_RECEIVER, 0x25);
    StartLink();
    receiver = Ps2Device(QD_DEVICETYPE_RECEIVER);
    ASSERT_NE(receiver, nullptr);
    // The keyboard is on channel 0 and active: a lock selects channel 0 again.
    simps2::SetStatus(kUserActive);
    Report();
  }
  // The lock comes in; the channel command follows on the worker thread.
  void Lock(size_t commandsAfter) {
    client = Watch(receiver, QD_EVENT_RECEIVER_STATUS);
    simps2::SetStatus(kLocked);
    Report();
    EXPECT_EQ(Received(client), (std::vector<ULONG>{0x10301}));
    ASSERT_TRUE(trace.WaitFor("KestrelSendPS2Command - 0000000D", 1));
    EXPECT_EQ(simps2::Commands().size(), commandsAfter);
  }
  DWORD ChannelCommandThread() {
    for (const simps2::ByteRecord& b : simps2::Bytes())
      if (b.value == PS2_CMD_CHANNEL_0) return b.threadId;
    return 0;
  }
  tDevice* receiver = nullptr;
  simhost::SimClient* client = nullptr;
};

TEST_F(Ps2ChannelZeroTest, AgainstAKeyboardThatAnswersTheCommandSucceedsOnTheWorker) {
  Lock(3);
  EXPECT_EQ(simps2::Commands().back(), PS2_CMD_CHANNEL_0);
  EXPECT_TRUE(trace.Contains("KestrelSendPS2Command - 0000000D - 1 - Exit."));
  EXPECT_FALSE(trace.Contains("QD_SUCCESS == status"));
  EXPECT_EQ(ChannelCommandThread(), AtomicLoad(host->pMainShare->WorkItemList.ulThreadId));
}

TEST_F(Ps2ChannelZeroTest, AgainstASilentKeyboardItFailsWithoutHoldingUpTheEvents) {
  simps2::Switches switches;
  switches.silent = true;
  simps2::SetSwitches(switches);
  Lock(3);
  EXPECT_TRUE(trace.Contains("KestrelSendPS2Command - 0000000D - 0 - Exit."));
  EXPECT_TRUE(trace.WaitFor("QD_SUCCESS == status"));
  // The PS/2 thread never waited for an answer only it could deliver.
  EXPECT_EQ(ChannelCommandThread(), AtomicLoad(host->pMainShare->WorkItemList.ulThreadId));
}

class Ps2StopTest : public Ps2Test {
 protected:
  void SetUp() override {
    Ps2Test::SetUp();
    simps2::AttachCorded(PRODUCT_PS2_MODEL_CORDED_KEYBOARD, PRODUCT_PS2_SUBMODEL_CORDED_KEYBOARD);
    StartLink();
    simps2::Switches switches;
    switches.silent = true;
    simps2::SetSwitches(switches);
    trace.Clear();
  }
};

TEST_F(Ps2StopTest, AStopUnderARunningCommandClosesNothingUnderIt) {
  BOOL bResult = TRUE;
  std::thread sender([&] { bResult = PS2KbdSendInfoCommand(PS2_CMD_INFO_REQUEST); });
  ASSERT_TRUE(trace.WaitFor("KestrelSendPS2Command - Waiting for response"));
  PS2KbdStop();
  sender.join();
  EXPECT_FALSE(bResult);
  // The command ended before the stop closed anything: its mutex was released
  // and its speed set back on live handles.
  std::vector<std::string> lines = trace.Lines();
  size_t exitAt = 0, closedAt = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("KestrelSendPS2Command - 00000001 - 0 - Exit.") != std::string::npos) exitAt = i;
    if (lines[i].find("PS2KbdStop - Exit.") != std::string::npos) closedAt = i;
  }
  EXPECT_LT(exitAt, closedAt);
  EXPECT_EQ(trace.Assertions(), 0u);
  EXPECT_EQ(kwin32::LiveHandleCount(), worldHandles);
}

TEST_F(Ps2StopTest, TheExitDuringTheScanEndsTheScanWithinItsLimits) {
  EXPECT_TRUE(WndQueueWorkItem(&host->pMainShare->WorkItemList, KestrelOnPS2DeviceChange, NULL));
  ASSERT_TRUE(trace.WaitFor("KestrelSendPS2Command - Waiting for response"));
  PS2KbdStop();
  ASSERT_TRUE(trace.WaitFor("KestrelOnPS2DeviceChange - Exit."));
  // The question could not be answered once the link closed: nothing is taken for gone.
  EXPECT_TRUE(trace.Contains("KestrelOnPS2DeviceChange - The PS/2 link closed meanwhile: nothing is removed."));
  EXPECT_EQ(Ps2Devices().size(), 1u);
  EXPECT_EQ(trace.Assertions(), 0u);
  EXPECT_EQ(kwin32::LiveHandleCount(), worldHandles);
}

TEST_F(Ps2StopTest, AStartQueuedBeforeTheStopNeverOpensTheLinkAfterIt) {
  PS2KbdStop();
  size_t opens = simps2::OpenCount();
  // Held up behind a work item, the start comes after the stop.
  HANDLE hGate = CreateEventA(NULL, TRUE, FALSE, NULL);
  auto wait = [](PVOID gate) { WaitForSingleObject((HANDLE)gate, INFINITE); };
  EXPECT_TRUE(WndQueueWorkItem(&host->pMainShare->WorkItemList, wait, hGate));
  PS2KbdQueueStart();
  PS2KbdStop();
  SetEvent(hGate);
  ASSERT_TRUE(trace.WaitFor("PS2KbdStartThread - Stopped before the start ran."));
  EXPECT_EQ(simps2::OpenCount(), opens);
  EXPECT_EQ(ksMain.hPS2KbdDriver, INVALID_HANDLE_VALUE);
  CloseHandle(hGate);
}

}  // namespace
}  // namespace ps2test
